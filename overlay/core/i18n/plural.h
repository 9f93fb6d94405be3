// Plural categories of whole numbers, by the Unicode CLDR rules for each language we ship. Pure
// functions, any thread. A language without rules here uses "other" for every number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace veskar::overlay::i18n {

enum class Plural { zero, one, two, few, many, other };

const char *plural_name(Plural p);
std::optional<Plural> plural_from_name(std::string_view name);

// The category of n in `language` (a base code such as "ru").
Plural plural_of(std::string_view language, std::uint64_t n);
// The categories whole numbers fall into in `language`, in the order above: what a catalog must give.
std::vector<Plural> plural_forms(std::string_view language);

}  // namespace veskar::overlay::i18n
