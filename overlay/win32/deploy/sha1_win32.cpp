// SHA-1 through Windows CNG.
#include <string>
#include <vector>

#include "../cng.h"
#include "deploy/deploy_env.h"

namespace veskar::deploy {

// Hashes the bytes in one pass and returns lowercase hex, or an empty string when a CNG step
// fails; empty input still yields a full digest.
std::string sha1_hex(std::string_view bytes) {
  veskar::win32::CngAlgorithm alg(BCRYPT_SHA1_ALGORITHM);
  if (!alg.get()) return {};
  DWORD length = 0, got = 0;
  if (!BCRYPT_SUCCESS(BCryptGetProperty(alg.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                        sizeof length, &got, 0)) ||
      length == 0) {
    return {};
  }
  // Declared after `alg`, so it is destroyed before the provider closes.
  veskar::win32::CngHash hash(alg);
  if (!hash.ok() || !hash.add(bytes.data(), bytes.size())) return {};
  std::vector<unsigned char> digest(length);
  if (!hash.finish(digest.data(), digest.size())) return {};
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High nibble first, zeros kept: 0x0A becomes "0a".
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

}  // namespace veskar::deploy
