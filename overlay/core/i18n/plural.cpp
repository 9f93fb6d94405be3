#include "core/i18n/plural.h"

namespace veskar::overlay::i18n {

namespace {

constexpr const char *NAMES[] = {"zero", "one", "two", "few", "many", "other"};

// The integer cases (v = 0) of the CLDR rules: i is the number itself.
Plural english_like(std::uint64_t n) {
  return n == 1 ? Plural::one : Plural::other;
}

// French and Spanish mark exact millions ("1 000 000 de ..."): many when i != 0 and i % 1000000 = 0.
bool exact_million(std::uint64_t n) {
  return n != 0 && n % 1000000 == 0;
}

Plural slavic_few(std::uint64_t n, Plural one_or_many) {
  const std::uint64_t d = n % 10, dd = n % 100;
  if (d >= 2 && d <= 4 && !(dd >= 12 && dd <= 14)) return Plural::few;
  return one_or_many;
}

}  // namespace

const char *plural_name(Plural p) {
  return NAMES[static_cast<int>(p)];
}

std::optional<Plural> plural_from_name(std::string_view name) {
  for (int i = 0; i < 6; ++i)
    if (name == NAMES[i]) return static_cast<Plural>(i);
  return std::nullopt;
}

Plural plural_of(std::string_view language, std::uint64_t n) {
  if (language == "en" || language == "de") return english_like(n);
  if (language == "fr") {
    if (n <= 1) return Plural::one;  // i = 0,1
    return exact_million(n) ? Plural::many : Plural::other;
  }
  if (language == "es") {
    if (n == 1) return Plural::one;
    return exact_million(n) ? Plural::many : Plural::other;
  }
  if (language == "ru") {
    // one: i % 10 = 1 and i % 100 != 11; few: i % 10 = 2..4 and i % 100 != 12..14; many: the rest.
    if (n % 10 == 1 && n % 100 != 11) return Plural::one;
    return slavic_few(n, Plural::many);
  }
  if (language == "pl") {
    // one: i = 1; few as Russian; many: every other integer (other is left to fractions).
    if (n == 1) return Plural::one;
    return slavic_few(n, Plural::many);
  }
  return Plural::other;
}

std::vector<Plural> plural_forms(std::string_view language) {
  if (language == "en" || language == "de") return {Plural::one, Plural::other};
  if (language == "fr" || language == "es") return {Plural::one, Plural::many, Plural::other};
  // Whole numbers never reach "other" in Russian and Polish, but CLDR keeps it for fractions and
  // translators give it, so a catalog must too.
  if (language == "ru" || language == "pl") return {Plural::one, Plural::few, Plural::many, Plural::other};
  return {Plural::other};
}

}  // namespace veskar::overlay::i18n
