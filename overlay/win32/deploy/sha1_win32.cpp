// SHA-1 through Windows CNG.
#include <windows.h>
// After windows.h, which it needs:
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "deploy/deploy_env.h"

namespace veskar::deploy {
namespace {

class Algorithm {
 public:
  Algorithm() {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h_, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) h_ = nullptr;
  }
  ~Algorithm() {
    if (h_) BCryptCloseAlgorithmProvider(h_, 0);
  }
  Algorithm(const Algorithm &) = delete;
  Algorithm &operator=(const Algorithm &) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

class Hash {
 public:
  explicit Hash(BCRYPT_ALG_HANDLE alg) {
    if (!BCRYPT_SUCCESS(BCryptCreateHash(alg, &h_, nullptr, 0, nullptr, 0, 0))) h_ = nullptr;
  }
  ~Hash() {
    if (h_) BCryptDestroyHash(h_);
  }
  Hash(const Hash &) = delete;
  Hash &operator=(const Hash &) = delete;
  BCRYPT_HASH_HANDLE get() const { return h_; }

 private:
  BCRYPT_HASH_HANDLE h_ = nullptr;
};

}  // namespace

std::string sha1_hex(std::string_view bytes) {
  Algorithm alg;
  if (!alg.get()) return {};
  DWORD length = 0, got = 0;
  if (!BCRYPT_SUCCESS(BCryptGetProperty(alg.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                        sizeof length, &got, 0)) ||
      length == 0) {
    return {};
  }
  Hash hash(alg.get());
  if (!hash.get()) return {};
  // BCryptHashData takes a ULONG length: feed large inputs in pieces.
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(left, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(), const_cast<PUCHAR>(data), chunk, 0))) return {};
    data += chunk;
    left -= chunk;
  }
  std::vector<unsigned char> digest(length);
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), digest.data(), length, 0))) return {};
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

}  // namespace veskar::deploy
