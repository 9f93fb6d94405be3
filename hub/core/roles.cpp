#include "core/roles.h"

#include "core/limits.h"

namespace veskar::hub {

std::optional<Role> parse_role(std::string_view text) {
  if (text == "member") return Role::member;
  if (text == "officer") return Role::officer;
  if (text == "owner") return Role::owner;
  return std::nullopt;
}

std::string_view role_name(Role role) {
  switch (role) {
    case Role::owner:
      return "owner";
    case Role::officer:
      return "officer";
    case Role::member:
      break;
  }
  return "member";
}

bool valid_member_name(std::string_view name) {
  if (name.size() < limits::MEMBER_NAME_MIN || name.size() > limits::MEMBER_NAME_MAX) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace veskar::hub
