// SHA-256 and ECDSA P-256 through OpenSSL's libcrypto (EVP interfaces only, so OpenSSL 3 is happy).
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "core/update/update_crypto.h"

namespace veskar::overlay::update {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
  void operator()(ECDSA_SIG *p) const { ECDSA_SIG_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using EcSig = std::unique_ptr<ECDSA_SIG, SigFree>;

// The DER SubjectPublicKeyInfo of a P-256 key is this fixed prefix followed by the 65-byte point.
constexpr unsigned char SPKI_PREFIX[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                         0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                         0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// Puts the fixed prefix before the raw point so that OpenSSL's DER parser can read the key: 26 +
// 65 = 91 bytes. The key must be no longer than 65 bytes to fit the buffer. The result is null if
// OpenSSL rejects the encoding.
Pkey public_pkey(const PublicKey &key) {
  unsigned char der[sizeof SPKI_PREFIX + 65];
  std::memcpy(der, SPKI_PREFIX, sizeof SPKI_PREFIX);
  std::memcpy(der + sizeof SPKI_PREFIX, key.data(), key.size());
  const unsigned char *p = der;
  return Pkey(d2i_PUBKEY(nullptr, &p, sizeof der));
}

class OpenSslKey final : public SigningKey {
 public:
  explicit OpenSslKey(Pkey key) : key_(std::move(key)) {}

  // The reverse of public_pkey(): encodes the key and cuts off the prefix. With any length other
  // than 91 bytes nothing is copied and the result stays zeroed.
  PublicKey public_key() const override {
    PublicKey out{};
    unsigned char *der = nullptr;
    const int n = i2d_PUBKEY(key_.get(), &der);
    if (n == static_cast<int>(sizeof SPKI_PREFIX + 65)) std::memcpy(out.data(), der + sizeof SPKI_PREFIX, 65);
    OPENSSL_free(der);
    return out;
  }

  // OpenSSL produces a DER signature of varying length, while Signature holds r and s as 32 bytes
  // each, so the result is decoded and repacked. verify_signature() does the opposite.
  std::optional<Signature> sign(std::string_view message) const override {
    MdCtx ctx(EVP_MD_CTX_new());
    std::size_t len = 0;
    // With a null output EVP_DigestSign signs nothing and only reports the largest size the
    // signature can take.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(message.data()),
                       message.size()) != 1)
      return std::nullopt;
    std::vector<unsigned char> der(len);
    // The second call sets len to the size really written, which can be smaller than the buffer.
    // The parser below therefore takes len, not der.size().
    if (EVP_DigestSign(ctx.get(), der.data(), &len, reinterpret_cast<const unsigned char *>(message.data()),
                       message.size()) != 1)
      return std::nullopt;
    const unsigned char *p = der.data();
    EcSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    if (!sig) return std::nullopt;
    Signature out{};
    // Both numbers are padded on the left to 32 bytes. An r that needs only 31 bytes gets a
    // leading zero byte, so s still starts at offset 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32)
      return std::nullopt;
    return out;
  }

 private:
  Pkey key_;
};

}  // namespace

Digest sha256(std::string_view bytes) {
  // The digest is 32 bytes long, so Digest must have room for at least that many.
  Digest out{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

std::optional<Digest> sha256_file(const std::filesystem::path &file, std::string &error) {
  std::ifstream in(file, std::ios::binary);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!in) {
    error = "cannot open " + file.string();
    return std::nullopt;
  }
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    error = "SHA-256 unavailable";
    return std::nullopt;
  }
  // The file is hashed in 64 KiB pieces, so its size does not affect memory use.
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail state, yet its bytes count. A file of
    // 100000 bytes gives 65536 and then 34464, after which the loop ends.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also sets the fail bit, so only bad() tells a real read error from a normal
  // finish.
  if (in.bad()) {
    error = "read error in " + file.string();
    return std::nullopt;
  }
  Digest out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &n);
  return out;
}

// Rebuilds the DER form from the two 32-byte halves, since that is what EVP_DigestVerify expects.
// A key or signature that cannot be converted gives false, the same as a mismatch.
bool verify_signature(const PublicKey &key, std::string_view message, const Signature &signature) {
  const Pkey pkey = public_pkey(key);
  if (!pkey) return false;
  EcSig sig(ECDSA_SIG_new());
  BIGNUM *r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM *s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. Until then they belong to this
  // function, which is why the failure path frees them; BN_free accepts null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char *der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_len <= 0) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors, so
  // the result is compared with 1 and not merely tested for non-zero.
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(der_len),
                       reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

// The private key exists only inside the returned object; nothing here stores it. Null means that
// key generation failed.
std::unique_ptr<SigningKey> generate_signing_key() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return nullptr;
  return std::make_unique<OpenSslKey>(std::move(key));
}

}  // namespace veskar::overlay::update
