// SHA-1 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "deploy/deploy_env.h"

namespace veskar::deploy {

// Hashes all the bytes in one call and writes the digest as lowercase hex, high nibble first (0x3a
// gives "3a"); a failed digest gives an empty string.
std::string sha1_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace veskar::deploy
