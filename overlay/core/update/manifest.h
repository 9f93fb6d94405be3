// The update source's "manifest.json": what a release offers, and the exact bytes its signature covers.
// Pure functions, any thread. Parsing checks form only; the signature and the installer's bytes are
// checked by the updater against the trusted release key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/version.h"

namespace veskar::overlay::update {

using Digest = std::array<std::uint8_t, 32>;     // SHA-256
using PublicKey = std::array<std::uint8_t, 65>;  // P-256 point, uncompressed: 0x04 || X || Y
using Signature = std::array<std::uint8_t, 64>;  // ECDSA P-256: r || s, 32 bytes each, big-endian

// The largest installer a manifest may announce; anything bigger is refused before a byte is fetched.
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = 1ull << 30;
// A manifest is a few hundred bytes; the fetch stops past this.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;

struct Manifest {
  Version version;
  std::string installer;  // a plain file name beside the manifest, e.g. "VeskarInstaller-2.3.0.exe"
  std::uint64_t size = 0;
  Digest sha256{};
  Signature signature{};
};

// {"version": "2.3.0", "installer": "<name>.exe", "size": <bytes>, "sha256": "<64 hex>",
//  "signature": "<128 hex: r || s>"}; other keys are ignored. nullopt with the reason in error when the
// text is not such an object or a field is missing, of the wrong type or out of range.
std::optional<Manifest> parse_manifest(std::string_view text, std::string &error);

// The text the release key signs: one line per field, fixed order, so no JSON formatting can change it.
std::string signed_text(const Manifest &m);

// The manifest as the release tool writes it (signature included).
std::string manifest_json(const Manifest &m);

// An installer name the updater may write into its folder and pass to the system: letters, digits,
// '.', '-', '_' only, ending in ".exe", at most 100 characters, not starting with '.'.
bool valid_installer_name(std::string_view name);

// Lowercase hex, and its strict inverse (exactly 2 * N hex digits, either case).
std::string to_hex(const std::uint8_t *data, std::size_t n);
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N> &a) {
  return to_hex(a.data(), N);
}
bool from_hex(std::string_view text, std::uint8_t *out, std::size_t n);

}  // namespace veskar::overlay::update
