// Owner of one Win32 kernel handle (file, pipe, event, process, thread, token, mutex): closes it exactly
// once. Both "no handle" forms the API returns, nullptr and INVALID_HANDLE_VALUE, read as empty. Not
// shared between threads; move it to hand it over. Windows only: include it from *_win32.cpp files.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace veskar {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) noexcept : h_(normal(h)) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle &&other) noexcept : h_(other.release()) {}
  UniqueHandle &operator=(UniqueHandle &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle &) = delete;
  UniqueHandle &operator=(const UniqueHandle &) = delete;

  HANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }
  // Gives the handle up without closing it.
  HANDLE release() noexcept {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) noexcept {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = normal(h);
  }

 private:
  static HANDLE normal(HANDLE h) noexcept { return h == INVALID_HANDLE_VALUE ? nullptr : h; }
  HANDLE h_ = nullptr;
};

}  // namespace veskar
#endif
