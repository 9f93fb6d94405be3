// Who a linked PC's token stands for: the device, its member, the member's name and role. Storage
// answers it for a token; the live state keeps it for the overlay that signed in with that token, so
// both speak of the same four facts. Plain data.
#pragma once

#include <cstdint>
#include <string>

#include "core/roles.h"

namespace veskar::hub {

struct DeviceIdentity {
  int64_t device_id = 0;
  int64_t member_id = 0;
  std::string member_name;
  Role role = Role::member;
};

}  // namespace veskar::hub
