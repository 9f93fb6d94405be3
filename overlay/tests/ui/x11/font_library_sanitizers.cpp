// What the sanitizer builds are told about the font libraries. Fontconfig keeps what it learns of each
// font file (character sets) and of its configuration files in process-wide caches that only its own
// shutdown frees; the leak checker is told so, and nothing else: a font map or layout the canvas failed to release still shows. Fontconfig is
// built without frame pointers, so only the slow unwinder sees past it to the names below.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:FcFreeTypeQueryAll\n"
         "leak:XML_ParseBuffer\n";
}

extern "C" const char *__asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

// Pango matches fonts on a glib worker thread and hands the result over under glib's own locks, which the
// thread sanitizer cannot see (glib is not built with it); what it reports there lies inside the two
// libraries.
extern "C" const char *__tsan_default_suppressions() {
  return "race:libpangoft2-1.0.so\n"
         "race:libfontconfig.so\n"
         "race:FcFontSetMatch\n";
}
