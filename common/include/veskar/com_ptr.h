// A minimal owner for COM interface pointers (Release on reset and destruction), for the Windows code of
// every component. Any thread that owns it.
#pragma once

#include <utility>

namespace veskar {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr &) = delete;
  ComPtr &operator=(const ComPtr &) = delete;
  ComPtr(ComPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr &operator=(ComPtr &&o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T *get() const { return p_; }
  T *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held first.
  T **put() {
    reset();
    return &p_;
  }
  // For calls that take the interface's id and hand it over as void** (QueryInterface, CoCreateInstance).
  void **put_void() { return reinterpret_cast<void **>(put()); }

 private:
  T *p_ = nullptr;
};

}  // namespace veskar
