// Release version numbers ("2.2.0"): parsing and ordering. Pure functions, any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::overlay::update {

struct Version {
  std::vector<std::uint32_t> parts;  // 1 to 4 numbers, as written

  std::string text() const;
  // Missing trailing parts count as 0, so "2.2" and "2.2.0" are equal.
  friend std::strong_ordering operator<=>(const Version &a, const Version &b);
  friend bool operator==(const Version &a, const Version &b) { return (a <=> b) == 0; }
};

// Dot-separated decimal numbers, 1 to 4 of them, each at most 9 digits; nothing else (no sign, blank,
// suffix or empty part). nullopt otherwise.
std::optional<Version> parse_version(std::string_view text);

}  // namespace veskar::overlay::update
