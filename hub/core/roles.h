// Members' roles and what each may do. Pure functions; every route asks these before acting, so the
// rules live in one place and the tests check them as a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veskar::hub {

enum class Role { member = 0, officer = 1, owner = 2 };

std::optional<Role> parse_role(std::string_view text);
std::string_view role_name(Role role);

inline bool is_officer(Role r) {
  return r == Role::officer || r == Role::owner;
}
// Officers invite members; only the owner invites (or makes) officers and owners.
inline bool can_invite(Role actor, Role invited) {
  return is_officer(actor) && (invited == Role::member || actor == Role::owner);
}
// An officer disables members; the owner disables officers too; nobody disables an owner.
inline bool can_disable(Role actor, Role target) {
  if (target == Role::owner) return false;
  return is_officer(actor) && (target == Role::member || actor == Role::owner);
}

// A member name: 2 to 32 characters of letters, digits, '.', '_', '-' (ASCII): it appears in links,
// logs and other members' pages, so nothing that could be taken for markup or a second line.
bool valid_member_name(std::string_view name);

}  // namespace veskar::hub
