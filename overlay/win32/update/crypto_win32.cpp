// SHA-256 and ECDSA P-256 through CNG (BCrypt*). Every handle has an owner; every status is checked.
#include <cstring>
#include <fstream>
#include <vector>

#include "core/update/update_crypto.h"
#include "win32/cng.h"

namespace veskar::overlay::update {

namespace {

using veskar::win32::CngHash;
using Alg = veskar::win32::CngAlgorithm;
using Key = veskar::win32::CngKeyHandle;

// Matches the layout CNG expects for a public key: the header, then X and Y of 32 bytes each,
// big-endian and without gaps. Export and import pass sizeof of this struct as the exact blob
// length.
struct EccPublicBlob {
  BCRYPT_ECCKEY_BLOB header;
  std::uint8_t xy[64];
};

class CngKey final : public SigningKey {
 public:
  CngKey() : alg_(BCRYPT_ECDSA_P256_ALGORITHM) {}

  // A generated key pair cannot be used until it is finalized, so both steps must succeed before
  // public_key() or sign() is called.
  bool generate() {
    return alg_.get() && BCRYPT_SUCCESS(BCryptGenerateKeyPair(alg_.get(), key_.out(), 256, 0)) &&
           BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key_.get(), 0));
  }

  PublicKey public_key() const override {
    PublicKey out{};
    EccPublicBlob blob{};
    ULONG len = 0;
    // The length and cbKey checks guard the fixed copy of 64 bytes. If the export fails, out keeps
    // its zeros, and verify_signature() rejects such a key by its first byte.
    if (BCRYPT_SUCCESS(BCryptExportKey(key_.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                       reinterpret_cast<PUCHAR>(&blob), sizeof blob, &len, 0)) &&
        len == sizeof blob && blob.header.cbKey == 32) {
      // 0x04 marks an uncompressed point; X and Y follow, which makes 65 bytes in use.
      out[0] = 0x04;
      std::memcpy(out.data() + 1, blob.xy, 64);
    }
    return out;
  }

  // Signs the SHA-256 digest, not the message itself. CNG writes the two signature numbers r and s
  // side by side at fixed width rather than in DER form, and a length other than the full array
  // counts as failure.
  std::optional<Signature> sign(std::string_view message) const override {
    Digest d = sha256(message);
    Signature out{};
    ULONG len = 0;
    if (!BCRYPT_SUCCESS(BCryptSignHash(key_.get(), nullptr, d.data(), static_cast<ULONG>(d.size()),
                                       out.data(), static_cast<ULONG>(out.size()), &len, 0)) ||
        len != out.size())
      return std::nullopt;
    return out;
  }

 private:
  Alg alg_;
  // Declared after alg_ and so destroyed before it: the key goes while its algorithm provider is
  // still open.
  Key key_;
};

}  // namespace

Digest sha256(std::string_view bytes) {
  Alg alg(BCRYPT_SHA256_ALGORITHM);
  CngHash h(alg);
  Digest out{};
  if (!h.ok() || !h.add(bytes.data(), bytes.size()) || !h.finish(out.data(), out.size())) out.fill(0);
  return out;
}

std::optional<Digest> sha256_file(const std::filesystem::path &file, std::string &error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + file.string();
    return std::nullopt;
  }
  Alg alg(BCRYPT_SHA256_ALGORITHM);
  CngHash h(alg);
  if (!h.ok()) {
    error = "SHA-256 unavailable";
    return std::nullopt;
  }
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last, short read sets the stream's fail state but still delivers bytes, so gcount
    // decides what is hashed. A file of 100000 bytes goes in as 65536 and then 34464; an empty
    // file adds nothing and gets the digest of empty input.
    if (in.gcount() > 0 && !h.add(buf.data(), static_cast<std::size_t>(in.gcount()))) {
      error = "SHA-256 failed";
      return std::nullopt;
    }
  }
  Digest out{};
  // Reaching the end also sets failbit, so only bad() tells a real read error from a normal
  // finish.
  if (in.bad() || !h.finish(out.data(), out.size())) {
    error = "read error in " + file.string();
    return std::nullopt;
  }
  return out;
}

// Rebuilds the CNG blob from the 0x04, X, Y form that public_key() produces. False covers a
// malformed key and a failing provider as well as a signature that does not match.
bool verify_signature(const PublicKey &key, std::string_view message, const Signature &signature) {
  if (key[0] != 0x04) return false;
  Alg alg(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!alg.get()) return false;
  EccPublicBlob blob{};
  blob.header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  blob.header.cbKey = 32;
  std::memcpy(blob.xy, key.data() + 1, 64);
  Key k;
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(alg.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, k.out(),
                                          reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0)))
    return false;
  Digest d = sha256(message);
  // CNG takes a non-const pointer, so it gets a copy and the caller's signature stays const.
  Signature sig = signature;
  return BCRYPT_SUCCESS(BCryptVerifySignature(k.get(), nullptr, d.data(), static_cast<ULONG>(d.size()),
                                              sig.data(), static_cast<ULONG>(sig.size()), 0));
}

std::unique_ptr<SigningKey> generate_signing_key() {
  auto key = std::make_unique<CngKey>();
  // A key whose generation failed is dropped here, so callers get either a finalized key or null.
  if (!key->generate()) return nullptr;
  return key;
}

}  // namespace veskar::overlay::update
