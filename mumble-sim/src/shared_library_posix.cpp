/*
 * Loads a library with dlopen, binding its symbols at once so that an unresolved one fails here
 * and not at a later call, and keeps the handle until destruction.
 */
#include <dlfcn.h>

#include "mumble_sim/shared_library.h"

namespace mumble_sim {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string &path_utf8, std::string *error) {
  void *handle = dlopen(path_utf8.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = dlerror();
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() {
  dlclose(handle_);
}

void *SharedLibrary::symbol(const char *name) const {
  return dlsym(handle_, name);
}

}  // namespace mumble_sim
