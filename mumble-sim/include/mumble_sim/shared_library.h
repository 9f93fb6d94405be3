// Loads a shared library by path and looks up its exports: the host side of the plugin boundary.
// Owned by one Sim; open/symbol may be called from any thread, the handle is released on destruction.
// Implemented in shared_library_win32.cpp (LoadLibraryW) and shared_library_posix.cpp (dlopen).
#pragma once

#include <memory>
#include <string>

namespace mumble_sim {

class SharedLibrary {
 public:
  // Null on failure, with the system's reason in *error.
  static std::unique_ptr<SharedLibrary> open(const std::string &path_utf8, std::string *error);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary &) = delete;
  SharedLibrary &operator=(const SharedLibrary &) = delete;

  // The address of an exported symbol, or null when the library has none of that name.
  void *symbol(const char *name) const;

 private:
  explicit SharedLibrary(void *handle) : handle_(handle) {}
  void *handle_;
};

}  // namespace mumble_sim
