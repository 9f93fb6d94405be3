// Owners for the CNG (BCrypt*) handles the overlay's hashing and signing use: each closes its handle
// when it goes, and a failed open leaves it empty (get() is null, ok() false) rather than throwing.
// One owner per thread; the handles themselves are safe to use from any thread, one call at a time.
#pragma once

#include <windows.h>
// After windows.h, which it needs:
#include <bcrypt.h>

#include <algorithm>
#include <cstddef>

namespace veskar::win32 {

class CngAlgorithm {
 public:
  explicit CngAlgorithm(const wchar_t *id) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h_, id, nullptr, 0))) h_ = nullptr;
  }
  ~CngAlgorithm() {
    if (h_) BCryptCloseAlgorithmProvider(h_, 0);
  }
  CngAlgorithm(const CngAlgorithm &) = delete;
  CngAlgorithm &operator=(const CngAlgorithm &) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

class CngHash {
 public:
  explicit CngHash(const CngAlgorithm &alg) {
    if (!alg.get() || !BCRYPT_SUCCESS(BCryptCreateHash(alg.get(), &h_, nullptr, 0, nullptr, 0, 0)))
      h_ = nullptr;
  }
  ~CngHash() {
    if (h_) BCryptDestroyHash(h_);
  }
  CngHash(const CngHash &) = delete;
  CngHash &operator=(const CngHash &) = delete;
  bool ok() const { return h_ != nullptr; }

  // BCryptHashData takes a ULONG length: large inputs go in pieces.
  bool add(const void *data, std::size_t n) {
    auto *bytes = static_cast<PUCHAR>(const_cast<void *>(data));
    while (n > 0) {
      ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
      if (!BCRYPT_SUCCESS(BCryptHashData(h_, bytes, chunk, 0))) return false;
      bytes += chunk;
      n -= chunk;
    }
    return true;
  }
  // `size` must be the algorithm's digest length.
  bool finish(unsigned char *out, std::size_t size) {
    return BCRYPT_SUCCESS(BCryptFinishHash(h_, out, static_cast<ULONG>(size), 0));
  }

 private:
  BCRYPT_HASH_HANDLE h_ = nullptr;
};

class CngKeyHandle {
 public:
  CngKeyHandle() = default;
  ~CngKeyHandle() {
    if (h_) BCryptDestroyKey(h_);
  }
  CngKeyHandle(const CngKeyHandle &) = delete;
  CngKeyHandle &operator=(const CngKeyHandle &) = delete;
  BCRYPT_KEY_HANDLE *out() { return &h_; }
  BCRYPT_KEY_HANDLE get() const { return h_; }

 private:
  BCRYPT_KEY_HANDLE h_ = nullptr;
};

}  // namespace veskar::win32
