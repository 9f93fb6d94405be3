// What the sanitizer builds are told about the font and GLib libraries. Fontconfig keeps what it learns
// of each font file (character sets) and of its configuration files in process-wide caches that only its
// own shutdown frees; the leak checker is told so, and nothing else: a font map or layout the canvas
// failed to release still shows. Fontconfig is built without frame pointers, so only the slow unwinder
// sees past it to the names below.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:FcFreeTypeQueryAll\n"
         "leak:XML_ParseBuffer\n";
}

extern "C" const char *__asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

// Pango matches fonts on a glib worker thread, and GDBus reads and writes the bus on one of its own; both
// hand their work over under GLib's locks, which wait on futexes directly and so are invisible to the
// thread sanitizer (GLib is not built with it): every such hand-over would read as a race. Reports with
// these libraries in them are theirs. The tray's own hand-over is a veskar::Mutex and an atomic flag, which
// the sanitizer does follow wherever no GLib frame is involved (the user interface thread's side).
//
// When the X server goes away, the first request Xlib sends afterwards meets the broken connection inside
// the call: Xlib runs its error path there and unlocks its display lock twice. The program lives through
// it by design (the window is made again when a display returns); the double unlock is Xlib's own.
extern "C" const char *__tsan_default_suppressions() {
  return "mutex:libX11.so.6\n"
         "race:libpangoft2-1.0.so\n"
         "race:libfontconfig.so\n"
         "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgobject-2.0.so\n";
}
