/*
 * Turns manifest JSON into a checked Manifest and back, and builds the separate text the signature
 * covers. parse_manifest finds its five fields first, then validates them one by one with the name
 * and hex helpers and stops at the first bad value. signed_text works from the parsed values, so
 * key order and spacing in the JSON have no effect on the signature.
 */
#include "core/update/manifest.h"

#include <nlohmann/json.hpp>

#include "core/hex_digit.h"

namespace veskar::overlay::update {

namespace {

// The pointer leads into j and is good only while j lives. Each miss overwrites error, so with
// several fields missing the last one looked up is named.
const nlohmann::json *field(const nlohmann::json &j, const char *key, std::string &error) {
  const auto it = j.find(key);
  if (it == j.end()) {
    error = std::string("manifest has no \"") + key + "\"";
    return nullptr;
  }
  return &*it;
}

}  // namespace

std::string to_hex(const std::uint8_t *data, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Bytes are written as they are decoded, so a bad digit late in the text leaves out partly filled.
// "a7" gives 10 << 4 | 7 = 167.
bool from_hex(std::string_view text, std::uint8_t *out, std::size_t n) {
  if (text.size() != 2 * n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool valid_installer_name(std::string_view name) {
  // Five characters leave at least one before ".exe". No slash or backslash passes the loop, so
  // the name stays a single path component.
  if (name.size() < 5 || name.size() > 100 || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return name.substr(name.size() - 4) == ".exe";
}

std::optional<Manifest> parse_manifest(std::string_view text, std::string &error) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "manifest is not a JSON object";
    return std::nullopt;
  }
  Manifest m;
  const auto *version = field(j, "version", error);
  const auto *installer = field(j, "installer", error);
  const auto *size = field(j, "size", error);
  const auto *sha = field(j, "sha256", error);
  const auto *sig = field(j, "signature", error);
  if (!version || !installer || !size || !sha || !sig) return std::nullopt;

  const auto parsed = version->is_string() ? parse_version(version->get<std::string>()) : std::nullopt;
  if (!parsed) {
    error = "manifest version is not a version number";
    return std::nullopt;
  }
  m.version = *parsed;
  if (!installer->is_string() || !valid_installer_name(installer->get<std::string>())) {
    error = "manifest installer is not a plain .exe file name";
    return std::nullopt;
  }
  m.installer = installer->get<std::string>();
  // Negative and fractional numbers are not unsigned to the JSON library, so they fail here before
  // any conversion.
  if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
      size->get<std::uint64_t>() > MAX_INSTALLER_BYTES) {
    error = "manifest size is not a byte count between 1 and " + std::to_string(MAX_INSTALLER_BYTES);
    return std::nullopt;
  }
  m.size = size->get<std::uint64_t>();
  if (!sha->is_string() || !from_hex(sha->get<std::string>(), m.sha256.data(), m.sha256.size())) {
    error = "manifest sha256 is not 64 hex digits";
    return std::nullopt;
  }
  if (!sig->is_string() || !from_hex(sig->get<std::string>(), m.signature.data(), m.signature.size())) {
    error = "manifest signature is not 128 hex digits";
    return std::nullopt;
  }
  return m;
}

// Changing the order, labels or newlines invalidates signatures already made. Numbers are
// rewritten from their values, so version "2.03" is signed as "2.3".
std::string signed_text(const Manifest &m) {
  return "veskar-update-manifest 1\nversion=" + m.version.text() + "\ninstaller=" + m.installer +
         "\nsize=" + std::to_string(m.size) + "\nsha256=" + to_hex(m.sha256) + "\n";
}

std::string manifest_json(const Manifest &m) {
  // ordered_json keeps insertion order, where plain json would sort the keys.
  nlohmann::ordered_json j;
  j["version"] = m.version.text();
  j["installer"] = m.installer;
  j["size"] = m.size;
  j["sha256"] = to_hex(m.sha256);
  j["signature"] = to_hex(m.signature);
  return j.dump(2) + "\n";
}

}  // namespace veskar::overlay::update
