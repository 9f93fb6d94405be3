// A minimal shared library that the deployment tests load the way Mumble loads the plugin.
#ifdef _WIN32
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PROBE_EXPORT int veskar_deploy_probe() {
  return 42;
}
