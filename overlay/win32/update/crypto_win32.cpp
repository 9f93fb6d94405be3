// SHA-256 and ECDSA P-256 through CNG (BCrypt*). Every handle has an owner; every status is checked.
#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "core/update/update_crypto.h"

namespace veskar::overlay::update {

namespace {

class Alg {
 public:
  explicit Alg(const wchar_t *id) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h_, id, nullptr, 0))) h_ = nullptr;
  }
  ~Alg() {
    if (h_) BCryptCloseAlgorithmProvider(h_, 0);
  }
  Alg(const Alg &) = delete;
  Alg &operator=(const Alg &) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) BCryptDestroyKey(h_);
  }
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  BCRYPT_KEY_HANDLE *out() { return &h_; }
  BCRYPT_KEY_HANDLE get() const { return h_; }

 private:
  BCRYPT_KEY_HANDLE h_ = nullptr;
};

class Hash {
 public:
  explicit Hash(const Alg &alg) {
    if (!alg.get() || !BCRYPT_SUCCESS(BCryptCreateHash(alg.get(), &h_, nullptr, 0, nullptr, 0, 0)))
      h_ = nullptr;
  }
  ~Hash() {
    if (h_) BCryptDestroyHash(h_);
  }
  Hash(const Hash &) = delete;
  Hash &operator=(const Hash &) = delete;
  bool ok() const { return h_ != nullptr; }
  bool add(const void *data, std::size_t n) {
    return BCRYPT_SUCCESS(
        BCryptHashData(h_, static_cast<PUCHAR>(const_cast<void *>(data)), static_cast<ULONG>(n), 0));
  }
  bool finish(Digest &out) {
    return BCRYPT_SUCCESS(BCryptFinishHash(h_, out.data(), static_cast<ULONG>(out.size()), 0));
  }

 private:
  BCRYPT_HASH_HANDLE h_ = nullptr;
};

struct EccPublicBlob {
  BCRYPT_ECCKEY_BLOB header;
  std::uint8_t xy[64];
};

class CngKey final : public SigningKey {
 public:
  CngKey() : alg_(BCRYPT_ECDSA_P256_ALGORITHM) {}

  bool generate() {
    return alg_.get() && BCRYPT_SUCCESS(BCryptGenerateKeyPair(alg_.get(), key_.out(), 256, 0)) &&
           BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key_.get(), 0));
  }

  PublicKey public_key() const override {
    PublicKey out{};
    EccPublicBlob blob{};
    ULONG len = 0;
    if (BCRYPT_SUCCESS(BCryptExportKey(key_.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                       reinterpret_cast<PUCHAR>(&blob), sizeof blob, &len, 0)) &&
        len == sizeof blob && blob.header.cbKey == 32) {
      out[0] = 0x04;
      std::memcpy(out.data() + 1, blob.xy, 64);
    }
    return out;
  }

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
  Key key_;
};

}  // namespace

Digest sha256(std::string_view bytes) {
  Alg alg(BCRYPT_SHA256_ALGORITHM);
  Hash h(alg);
  Digest out{};
  if (!h.ok() || !h.add(bytes.data(), bytes.size()) || !h.finish(out)) out.fill(0);
  return out;
}

std::optional<Digest> sha256_file(const std::filesystem::path &file, std::string &error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + file.string();
    return std::nullopt;
  }
  Alg alg(BCRYPT_SHA256_ALGORITHM);
  Hash h(alg);
  if (!h.ok()) {
    error = "SHA-256 unavailable";
    return std::nullopt;
  }
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0 && !h.add(buf.data(), static_cast<std::size_t>(in.gcount()))) {
      error = "SHA-256 failed";
      return std::nullopt;
    }
  }
  Digest out{};
  if (in.bad() || !h.finish(out)) {
    error = "read error in " + file.string();
    return std::nullopt;
  }
  return out;
}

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
  Signature sig = signature;
  return BCRYPT_SUCCESS(BCryptVerifySignature(k.get(), nullptr, d.data(), static_cast<ULONG>(d.size()),
                                              sig.data(), static_cast<ULONG>(sig.size()), 0));
}

std::unique_ptr<SigningKey> generate_signing_key() {
  auto key = std::make_unique<CngKey>();
  if (!key->generate()) return nullptr;
  return key;
}

}  // namespace veskar::overlay::update
