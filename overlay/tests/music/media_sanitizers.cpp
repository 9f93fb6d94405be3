// What the sanitizer builds are told about GStreamer, GLib, libsoup (with GnuTLS under it) and PulseAudio,
// which the music player's tests and benchmark run in-process. Those libraries hand work between their own
// threads under GLib's locks, which wait on futexes directly and so are invisible to the thread sanitizer
// (none of them is built with it): every such hand-over would read as a race. Reports with their frames in
// them are theirs; the player's own queue is a veskar::Mutex the sanitizer follows. GStreamer keeps its
// plugin registry and type system until the process ends, which the leak checker is told too, and so do
// libraries its plugins load (the SRT library keeps what its start-up allocated, now and then reported).
extern "C" const char *__tsan_default_suppressions() {
  return "race:*libglib-2.0.so*\n"
         "race:*libgobject-2.0.so*\n"
         "race:*libgio-2.0.so*\n"
         "race:*libgst*\n"
         "race:*libsoup*\n"
         "race:*libgnutls*\n"
         "race:*libtasn1*\n"
         "race:*libnettle*\n"
         "race:*libhogweed*\n"
         "race:*libpulse*\n"
         "race:*liborc*\n"
         "deadlock:*libgst*\n"
         "deadlock:*libglib-2.0.so*\n";
}

extern "C" const char *__lsan_default_suppressions() {
  return "leak:*libgst*\n"
         "leak:*libglib-2.0.so*\n"
         "leak:*libgobject-2.0.so*\n"
         "leak:*libsoup*\n"
         "leak:*libpulse*\n"
         "leak:*libsrt*\n";
}
