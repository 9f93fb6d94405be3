// Where the plugin's own code lives: the library file's full path, and keeping that file loaded while
// the workers run. Called from mumble_init on Mumble's main thread; no state of its own.
#pragma once

#include <cstdint>
#include <string>

namespace veskar::plugin {

// The full path of the library that holds this code, as UTF-8; empty when it cannot be had.
std::string capture_plugin_path();

// While the workers run, the plugin holds a reference of its own on its library, so that an unload
// without mumble_shutdown cannot unmap code that a worker is running (Windows; see
// module_path_win32.cpp). Elsewhere the unload itself stops and joins the workers, and these do nothing.
bool hold_plugin_module();
void release_plugin_module();

// The module-file query fills a buffer of this many UTF-16 units. A result of 0 is a failure and one
// that fills the buffer means the path was cut short.
inline constexpr uint32_t MODULE_PATH_UNITS = 1024;
constexpr bool module_path_length_usable(uint32_t returned) {
  return returned >= 1 && returned < MODULE_PATH_UNITS;
}

#ifdef _WIN32
// The UTF-8 path from the buffer that GetModuleFileNameW filled and the length it returned; empty
// when the length rule rejects it or the conversion fails.
std::string path_from_module_result(const wchar_t *buffer, uint32_t returned);
#endif

}  // namespace veskar::plugin
