/*
 * Compares dotted version texts by turning each into a list of whole numbers and comparing the
 * lists from the left.
 */
#include "deploy/version.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace veskar::deploy {
namespace {

std::optional<std::vector<std::uint64_t>> parse(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t i = 0;
  while (true) {
    // Each part needs a digit, so "", "2." and "2..1" are refused.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Refuses before n * 10 + 9 could pass 64 bits and wrap round.
      if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
      ++i;
    }
    parts.push_back(n);
    if (i == text.size()) return parts;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

}  // namespace

bool older(std::string_view version, std::string_view than) {
  auto a = parse(version);
  // Checked first, so two unreadable versions give true.
  if (!a) return true;
  auto b = parse(than);
  if (!b) return false;
  // Missing trailing parts count as 0, so "2.2" and "2.2.0" are the same version.
  std::size_t n = std::max(a->size(), b->size());
  a->resize(n, 0);
  b->resize(n, 0);
  return *a < *b;
}

}  // namespace veskar::deploy
