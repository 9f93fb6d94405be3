// Loads the built plugin library by its path, as Mumble does, and looks up its exports.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace veskar::plugin::testing {

class Library {
 public:
  Library() {
#ifdef _WIN32
    // The build passes a host path; under Wine the host's root is drive Z:.
    std::string path = VESKAR_PLUGIN_FILE;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char &c : path) {
      if (c == '/') c = '\\';
    }
    handle_ = LoadLibraryA(path.c_str());
#else
    handle_ = dlopen(VESKAR_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~Library() {
    unload();
  }
  void unload() {
#ifdef _WIN32
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
    if (handle_) dlclose(handle_);
#endif
    handle_ = nullptr;
  }
  bool loaded() const {
    return handle_ != nullptr;
  }
  void *symbol(const char *name) const {
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
  }
  template <class F>
  F get(const char *name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  void *handle_ = nullptr;
};

}  // namespace veskar::plugin::testing
