#include <windows.h>

#include "module_path.h"

namespace veskar::plugin {

std::string path_from_module_result(const wchar_t *buffer, uint32_t returned) {
  if (!module_path_length_usable(returned)) return {};
  char utf8[3 * MODULE_PATH_UNITS];
  const int n = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(returned), utf8, sizeof utf8,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  return std::string(utf8, static_cast<size_t>(n));
}

std::string capture_plugin_path() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&capture_plugin_path), &module)) {
    return {};
  }
  wchar_t buffer[MODULE_PATH_UNITS];
  const DWORD returned = GetModuleFileNameW(module, buffer, MODULE_PATH_UNITS);
  return path_from_module_result(buffer, returned);
}

// A DLL's static destructors run inside DllMain(DLL_PROCESS_DETACH) under the loader lock, where joining
// a thread deadlocks (the exiting thread needs that lock for its own detach notification). So the workers
// are not stopped at unload; instead, while they run, the plugin holds one reference of its own on its
// module. Mumble's FreeLibrary without mumble_shutdown then only drops Mumble's reference, the code stays
// mapped, and the workers keep running valid code until the process ends. mumble_shutdown drops our
// reference after both workers have been joined, so a normal stop leaves the unload to Mumble.
namespace {
HMODULE held_module = nullptr;  // touched only by start-up and stop, on Mumble's main thread
}

bool hold_plugin_module() {
  if (held_module != nullptr) return true;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&hold_plugin_module), &held_module) != FALSE;
}

void release_plugin_module() {
  if (held_module == nullptr) return;
  // Mumble still holds its own reference here, so this never unmaps the code that is running it.
  FreeLibrary(held_module);
  held_module = nullptr;
}

}  // namespace veskar::plugin
