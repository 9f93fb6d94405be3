// What the updater needs of the system's cryptography: SHA-256 and ECDSA P-256 over SHA-256.
// Implemented by win32/update/crypto_win32.cpp (CNG) and posix/update/crypto_posix.cpp (libcrypto).
// Stateless free functions and a self-contained key object; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/manifest.h"

namespace veskar::overlay::update {

Digest sha256(std::string_view bytes);
// The digest of a whole file, read in pieces; nullopt with the reason in error when it cannot be read.
std::optional<Digest> sha256_file(const std::filesystem::path &file, std::string &error);

// True only when `signature` is a valid ECDSA P-256 signature of SHA-256(message) under `key`. A key
// that is not a point of the curve verifies nothing.
bool verify_signature(const PublicKey &key, std::string_view message, const Signature &signature);

// A private key held in memory: what the release tool and the tests sign with. The application itself
// never holds one.
class SigningKey {
 public:
  virtual ~SigningKey() = default;
  virtual PublicKey public_key() const = 0;
  virtual std::optional<Signature> sign(std::string_view message) const = 0;
};
// A fresh random key pair; nullptr when the system cannot make one.
std::unique_ptr<SigningKey> generate_signing_key();

}  // namespace veskar::overlay::update
