// Fontconfig keeps what it learns of each font file (character sets) and of its configuration files in
// process-wide caches that only its own shutdown frees; the leak checker of the sanitizer build is told
// so, and nothing else: a font map or layout the canvas failed to release still shows. Fontconfig is
// built without frame pointers, so only the slow unwinder sees past it to the names below.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:FcFreeTypeQueryAll\n"
         "leak:XML_ParseBuffer\n";
}

extern "C" const char *__asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
