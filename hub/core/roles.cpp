/*
 * Maps roles to and from their names through one table, and checks member names byte by byte
 * against a fixed set.
 */
#include "core/roles.h"

#include "core/limits.h"
#include "core/names.h"

namespace veskar::hub {

namespace {

// A role the table lacks reads as the least one.
constexpr Named<Role> ROLE_NAMES[] = {
    {Role::member, "member"}, {Role::officer, "officer"}, {Role::owner, "owner"}};

}  // namespace

std::optional<Role> parse_role(std::string_view text) {
  return value_named(ROLE_NAMES, text);
}

std::string_view role_name(Role role) {
  return name_of(ROLE_NAMES, role);
}

bool valid_member_name(std::string_view name) {
  if (name.size() < limits::MEMBER_NAME_MIN || name.size() > limits::MEMBER_NAME_MAX) return false;
  // Bytes of multi-byte UTF-8 letters fall outside these ranges, so in an accepted name bytes and
  // characters are the same count.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace veskar::hub
