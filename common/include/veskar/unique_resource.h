// Owner of one system resource named by a plain value (a file descriptor, a Win32 handle): releases it
// exactly once, when the owner goes out of scope or is reset. Traits name the empty value, what else
// counts as empty, and how the resource is released. Not shared between threads; move it to hand it over.
#pragma once

namespace veskar {

template <class Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value v) noexcept : v_(normal(v)) {}
  ~UniqueResource() { reset(); }
  UniqueResource(UniqueResource &&other) noexcept : v_(other.release()) {}
  UniqueResource &operator=(UniqueResource &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource &) = delete;
  UniqueResource &operator=(const UniqueResource &) = delete;

  Value get() const noexcept { return v_; }
  explicit operator bool() const noexcept { return v_ != Traits::empty(); }
  // Gives the resource up without releasing it.
  Value release() noexcept {
    const Value v = v_;
    v_ = Traits::empty();
    return v;
  }
  void reset(Value v = Traits::empty()) noexcept {
    if (v_ != Traits::empty()) Traits::close(v_);
    v_ = normal(v);
  }

 private:
  static Value normal(Value v) noexcept { return Traits::is_empty(v) ? Traits::empty() : v; }
  Value v_ = Traits::empty();
};

}  // namespace veskar
