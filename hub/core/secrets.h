// Random tokens, their digests, user codes and password hashes, all through libsodium. Any thread:
// sodium_init() runs once before main's first use (secrets_init) and the functions keep no state.
// A token handed out is never stored: only token_digest() of it is, so a copy of the database
// lets no one sign in or act as a linked PC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veskar::hub {

// False when libsodium cannot start (no entropy source): the program must not run then.
bool secrets_init();

// 256 random bits as URL-safe base64 without padding (43 characters).
std::string random_token();
// SHA-256 of the token's text, lower-case hex (64 characters).
std::string token_digest(std::string_view token);

// Eight letters from an alphabet without vowels (no words) and without letters read as digits,
// as RFC 8628 suggests; shown as "ABCD-EFGH".
inline constexpr std::string_view USER_CODE_ALPHABET = "BCDFGHJKLMNPQRSTVWXZ";
std::string random_user_code();                       // eight letters, no dash
std::string format_user_code(std::string_view code);  // "ABCDEFGH" -> "ABCD-EFGH"
// What a person typed ("abcd efgh", "ABCD-EFGH") in its stored form, or nothing when it cannot be a code.
std::optional<std::string> normalise_user_code(std::string_view typed);

// Argon2id through crypto_pwhash_str, tuned to about 100 ms on a small server.
// Empty on failure (out of memory).
std::string hash_password(std::string_view password);
bool verify_password(std::string_view stored_hash, std::string_view password);

// Constant-time comparison of two secrets of any length.
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace veskar::hub
