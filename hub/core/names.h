// Enum values with the one spelling each has in the hub's JSON, stored rows and notices: a table per
// enum, read both ways, so that a value's name and the parsing of that name cannot drift apart. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace veskar::hub {

template <class E>
struct Named {
  E value;
  std::string_view name;
};

// The value spelled exactly `text`, or none.
template <class E, std::size_t N>
constexpr std::optional<E> value_named(const Named<E> (&table)[N], std::string_view text) {
  for (const Named<E> &entry : table)
    if (entry.name == text) return entry.value;
  return std::nullopt;
}

// The name of `value`. The first entry is the fallback for a value the table lacks (none this code
// makes), so a table puts first the spelling that is safest to read when in doubt.
template <class E, std::size_t N>
constexpr std::string_view name_of(const Named<E> (&table)[N], E value) {
  for (const Named<E> &entry : table)
    if (entry.value == value) return entry.name;
  return table[0].name;
}

}  // namespace veskar::hub
