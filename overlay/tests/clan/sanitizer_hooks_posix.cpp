// ThreadSanitizer cannot see the locks inside GLib (not built with it), so the secret-service cases
// would report GLib's own threads reusing its own memory. Only races with a GLib or GIO frame are
// waived; ours are still reported.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESKAR_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VESKAR_TSAN 1
#endif

#ifdef VESKAR_TSAN
extern "C" const char *__tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgobject-2.0.so\n";
}
#endif
