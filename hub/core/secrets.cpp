/*
 * Makes random tokens and user codes, digests tokens, hashes passwords and compares secrets, with
 * libsodium doing the cryptography. secrets_init must have succeeded before the rest is used.
 */
#include "core/secrets.h"

#include <sodium.h>

#include <array>

namespace veskar::hub {
namespace {
// Argon2id at 3 passes over 64 MiB: near 100 ms on one core of a small server.
constexpr unsigned long long OPS_LIMIT = 3;
constexpr size_t MEM_LIMIT = 64u * 1024 * 1024;
}  // namespace

bool secrets_init() {
  // sodium_init returns 1 when the library is already running, so a repeated call still counts as
  // success.
  return sodium_init() >= 0;
}

std::string random_token() {
  std::array<unsigned char, 32> raw{};
  randombytes_buf(raw.data(), raw.size());
  // The encoded length includes the closing zero: 44 bytes for 32 raw ones, which the resize below
  // cuts to 43.
  std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  sodium_memzero(raw.data(), raw.size());
  return out;
}

std::string token_digest(std::string_view token) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char *>(token.data()), token.size());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

std::string random_user_code() {
  std::string code(8, 'B');
  // randombytes_uniform avoids the bias of a plain remainder, as 2^32 is not a multiple of the 20
  // letters.
  for (char &c : code)
    c = USER_CODE_ALPHABET[randombytes_uniform(static_cast<uint32_t>(USER_CODE_ALPHABET.size()))];
  return code;
}

std::string format_user_code(std::string_view code) {
  if (code.size() != 8) return std::string(code);
  return std::string(code.substr(0, 4)) + "-" + std::string(code.substr(4));
}

std::optional<std::string> normalise_user_code(std::string_view typed) {
  if (typed.size() > 32) return std::nullopt;
  std::string code;
  for (char c : typed) {
    // Dashes and spaces may stand anywhere and do not count: "bcdf-gh jk" becomes "BCDFGHJK".
    if (c == '-' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (USER_CODE_ALPHABET.find(c) == std::string_view::npos) return std::nullopt;
    code += c;
  }
  if (code.size() != 8) return std::nullopt;
  return code;
}

std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  // The text written to `out` carries the salt and the cost settings, so verify_password needs
  // nothing else and older hashes still verify after the limits change.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), OPS_LIMIT, MEM_LIMIT,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  return out;
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
  if (stored_hash.empty() || stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
  std::string copy(stored_hash);  // the library wants a terminated text
  return crypto_pwhash_str_verify(copy.c_str(), password.data(), password.size()) == 0;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  // sodium_memcmp takes one length for both, so differing lengths must return first.
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace veskar::hub
