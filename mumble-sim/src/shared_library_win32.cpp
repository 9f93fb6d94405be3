/*
 * Loads a DLL and looks up its exports, keeping the module handle as a plain pointer until the
 * destructor frees it.
 */
#include <windows.h>

#include "mumble_sim/shared_library.h"
#include "veskar/utf.h"

namespace mumble_sim {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string &path_utf8, std::string *error) {
  // The path is UTF-8, so it is widened for the wide call, which does not depend on the system
  // code page.
  HMODULE module = LoadLibraryW(veskar::utf8_to_wide(path_utf8).c_str());
  if (!module) {
    if (error) *error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(reinterpret_cast<void *>(module)));
}

SharedLibrary::~SharedLibrary() {
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void *SharedLibrary::symbol(const char *name) const {
  return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace mumble_sim
