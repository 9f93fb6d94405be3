// veskar-release: makes a release key pair and signs an update manifest with a private key file given
// to it. The private key lives only in that file (PEM, PKCS#8, mode 0600); the application is built
// with the public half alone.
//
//   veskar-release keygen <private.pem> <public.pub>
//   veskar-release sign --key <private.pem> --version <x.y.z> --installer <file.exe> [--out <manifest.json>]
//   veskar-release verify --public <public.pub> <manifest.json> [<installer.exe>]
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/update/manifest.h"
#include "core/update/update_crypto.h"

namespace fs = std::filesystem;
using namespace veskar::overlay::update;

namespace {

// Exit status 2 marks a wrong command line, apart from the 1 that fail() gives for work that went
// wrong. Both return the status, so a caller can end with `return usage()` or `return fail(...)`
// and main passes it on.
int usage() {
  std::cerr << "usage:\n"
               "  veskar-release keygen <private.pem> <public.pub>\n"
               "  veskar-release sign --key <private.pem> --version <x.y.z> --installer <file.exe> "
               "[--out <manifest.json>]\n"
               "  veskar-release verify --public <public.pub> <manifest.json> [<installer.exe>]\n";
  return 2;
}

int fail(const std::string &what) {
  std::cerr << "veskar-release: " << what << "\n";
  return 1;
}

// False only when the file cannot be opened. An empty file gives true with an empty `out`, so
// rejecting it is left to whoever parses the text.
bool read_file(const fs::path &file, std::string &out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// The public half as the application's build reads it: 130 hex digits of the uncompressed point.
bool public_from_pkey(EVP_PKEY *key, PublicKey &out) {
  // The buffer's size is the limit here: a longer encoding, such as the 97 bytes of a P-384 point,
  // does not fit and the call fails.
  std::size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(),
                                      &len) != 1)
    return false;
  // 0x04 is the leading byte of an uncompressed point. A compressed one starts with 0x02 or 0x03
  // and is shorter, so it fails on both counts.
  return len == out.size() && out[0] == 0x04;
}

// Takes back what keygen() wrote: the newline after the digits has to go before from_hex sees the
// text. Only the end is trimmed.
bool read_public(const fs::path &file, PublicKey &key) {
  std::string text;
  if (!read_file(file, text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return from_hex(text, key.data(), key.size());
}

int keygen(const fs::path &priv, const fs::path &pub) {
  // Checked for both files before anything is generated. O_EXCL below repeats the check for the
  // private file at the moment of creation, so one that appears in between is not overwritten
  // either.
  if (fs::exists(priv) || fs::exists(pub)) return fail("will not overwrite an existing key file");
  EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) return fail("key generation failed");
  PublicKey point{};
  const bool have_point = public_from_pkey(key, point);
  // Created 0600 from the start: the private key is never readable by others, not even for a moment.
  const int fd = ::open(priv.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  // No cipher and no passphrase: the PEM text is unencrypted, and the file's mode is what keeps
  // others from reading it.
  const bool written = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Closes `fd` too, which belongs to `f` since fdopen.
  if (f) std::fclose(f);
  EVP_PKEY_free(key);
  if (!have_point || !written) return fail("cannot write " + priv.string());
  // Written only after the private key, so a failure above leaves no public half without its
  // partner.
  std::ofstream out(pub);
  out << to_hex(point) << "\n";
  // The stream buffers, so a full disk may show only when it is flushed; without this the success
  // message could come too early.
  if (!out.flush()) return fail("cannot write " + pub.string());
  std::cout << "private key: " << priv.string() << " (keep it secret, outside the repository)\n"
            << "public key:  " << pub.string() << "\n";
  return 0;
}

int sign(std::map<std::string, std::string> &opt) {
  if (!opt.count("--key") || !opt.count("--version") || !opt.count("--installer")) return usage();
  const fs::path installer = opt["--installer"];
  // By default the manifest lands beside the installer: "dist/app.exe" gives "dist/manifest.json",
  // a bare "app.exe" gives "manifest.json" in the current folder.
  const fs::path out =
      opt.count("--out") ? fs::path(opt["--out"]) : installer.parent_path() / "manifest.json";

  Manifest m;
  const auto version = parse_version(opt["--version"]);
  if (!version) return fail("not a version number: " + opt["--version"]);
  m.version = *version;
  // Only the last path component goes into the manifest, so the signer's folders do not show in
  // it.
  m.installer = installer.filename().string();
  if (!valid_installer_name(m.installer))
    return fail("installer name '" + m.installer + "' is not letters, digits, '.', '-', '_' ending in .exe");
  std::error_code ec;
  m.size = fs::file_size(installer, ec);
  if (ec || m.size == 0 || m.size > MAX_INSTALLER_BYTES) return fail("cannot use " + installer.string());
  std::string error;
  const auto digest = sha256_file(installer, error);
  if (!digest) return fail(error);
  m.sha256 = *digest;

  FILE *f = std::fopen(opt["--key"].c_str(), "r");
  if (!f) return fail("cannot open " + opt["--key"] + ": " + std::strerror(errno));
  EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!key) return fail(opt["--key"] + " holds no private key");
  PublicKey point{};
  // This text must not depend on m.signature, which is still unset: the check further down builds
  // it again with the signature filled in.
  const std::string text = signed_text(m);
  std::size_t der_len = 0;
  std::vector<unsigned char> der;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // With a null output buffer EVP_DigestSign only reports the largest size the signature can take;
  // the second call signs.
  bool ok = public_from_pkey(key, point) && ctx &&
            EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &der_len, reinterpret_cast<const unsigned char *>(text.data()),
                           text.size()) == 1;
  if (ok) {
    // The second call lowers der_len to the real length, for P-256 often 70 or 71 of at most 72
    // bytes. Decoding therefore goes by der_len, not der.size().
    der.resize(der_len);
    ok = EVP_DigestSign(ctx, der.data(), &der_len, reinterpret_cast<const unsigned char *>(text.data()),
                        text.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return fail("signing failed (is it a P-256 key?)");
  // d2i_ECDSA_SIG advances the pointer it is given, hence a copy.
  const unsigned char *p = der.data();
  ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len));
  // The manifest holds r and s as 32 bytes each, not as DER. Padding matters because DER drops
  // leading zeros: a 31-byte r gets one zero in front, and s still starts at byte 32.
  ok = sig && BN_bn2binpad(ECDSA_SIG_get0_r(sig), m.signature.data(), 32) == 32 &&
       BN_bn2binpad(ECDSA_SIG_get0_s(sig), m.signature.data() + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!ok) return fail("signing failed");
  // Checked the way the application checks it, before anyone gets to download it.
  if (!verify_signature(point, signed_text(m), m.signature)) return fail("the new signature does not verify");

  // Opened only after the signature has verified, so an earlier failure leaves an existing
  // manifest as it was.
  std::ofstream o(out, std::ios::binary);
  o << manifest_json(m);
  if (!o.flush()) return fail("cannot write " + out.string());
  std::cout << "signed " << m.installer << " " << m.version.text() << " (" << m.size << " bytes) into "
            << out.string() << "\n";
  return 0;
}

int verify(std::map<std::string, std::string> &opt, const std::vector<std::string> &rest) {
  if (!opt.count("--public") || rest.empty() || rest.size() > 2) return usage();
  PublicKey key{};
  if (!read_public(opt["--public"], key)) return fail(opt["--public"] + " holds no public key");
  std::string text, error;
  if (!read_file(rest[0], text)) return fail("cannot read " + rest[0]);
  const auto m = parse_manifest(text, error);
  if (!m) return fail(error);
  // Comes before the installer is looked at, so its size and digest are compared only with a
  // manifest whose signature holds. Without an installer argument this is the last check.
  if (!verify_signature(key, signed_text(*m), m->signature)) return fail("signature does not verify");
  if (rest.size() == 2) {
    std::error_code ec;
    const auto digest = sha256_file(rest[1], error);
    if (!digest) return fail(error);
    if (fs::file_size(rest[1], ec) != m->size || *digest != m->sha256)
      return fail("installer does not match the manifest");
  }
  std::cout << "manifest " << m->version.text() << " verifies\n";
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  std::map<std::string, std::string> opt;
  std::vector<std::string> rest;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // An option takes the next word whatever it looks like: "sign --key --version 1.2.3" stores
    // "--version" as the key and leaves "1.2.3" in `rest`, which sign then refuses. A repeated
    // option keeps its last value.
    if (a.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return usage();
      opt[a] = argv[++i];
    } else {
      rest.push_back(a);
    }
  }
  // keygen() and sign() do not see the words they have no use for, so those are refused here;
  // verify() gets `rest` and counts it itself.
  if (command == "keygen") return rest.size() == 2 && opt.empty() ? keygen(rest[0], rest[1]) : usage();
  if (command == "sign") return rest.empty() ? sign(opt) : usage();
  if (command == "verify") return verify(opt, rest);
  return usage();
}
