/*
 * Parses, prints and compares version numbers part by part. Parts compare as numbers, so 2.10 is
 * newer than 2.9, and the first differing part decides.
 */
#include "core/update/version.h"

namespace veskar::overlay::update {

std::string Version::text() const {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(parts[i]);
  }
  return out;
}

std::strong_ordering operator<=>(const Version &a, const Version &b) {
  const std::size_t n = std::max(a.parts.size(), b.parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t x = i < a.parts.size() ? a.parts[i] : 0;
    const std::uint32_t y = i < b.parts.size() ? b.parts[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Nine digits reach at most 999999999, which fits in 32 bits; a tenth could overflow.
      if (++digits > 9) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
    }
    // Also catches a trailing dot: after "2." the loop runs once more and finds no digits.
    if (digits == 0 || v.parts.size() == 4) return std::nullopt;
    v.parts.push_back(value);
    if (i == text.size()) return v;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

}  // namespace veskar::overlay::update
