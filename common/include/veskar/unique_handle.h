// Owner of one Win32 kernel handle (file, pipe, event, process, thread, token, mutex): closes it exactly
// once. Both "no handle" forms the API returns, nullptr and INVALID_HANDLE_VALUE, read as empty. Not
// shared between threads; move it to hand it over. Windows only: include it from *_win32.cpp files.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "veskar/unique_resource.h"

namespace veskar {

struct HandleTraits {
  using Value = HANDLE;
  static Value empty() noexcept { return nullptr; }
  static bool is_empty(HANDLE h) noexcept { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { CloseHandle(h); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

}  // namespace veskar
#endif
