// What the hub sends over the overlay's WebSocket, parsed into values, and what the overlay sends
// besides presence. Pure functions, any thread. Unknown types and fields are skipped (a newer hub
// adds them); a malformed message is Unknown, never a throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/clan/pushes.h"

namespace veskar::overlay::clan {

// Close codes the hub ends a connection with.
inline constexpr int CLOSE_UNLINKED = 4001;  // the member unlinked this PC: forget the token
inline constexpr int CLOSE_DISABLED = 4002;  // the member was disabled: forget the token

namespace hub {
struct Hello {
  int protocol = 0;
  std::string clan, member, role;
  int heartbeat_s = 20;
};
struct Push {
  ClanPush push;
};
struct Lift {
  std::int64_t id = 0;
};
struct Synced {};
struct Tree {
  nlohmann::json tree;
};
struct Pong {};
struct Error {
  std::string code, detail;
};
struct Unknown {};
}  // namespace hub

using HubMessage = std::variant<hub::Hello, hub::Push, hub::Lift, hub::Synced, hub::Tree, hub::Pong,
                                hub::Error, hub::Unknown>;

HubMessage parse_hub_message(std::string_view text);

// {"type":"subscribe_tree","on":...}
std::string subscribe_tree_message(bool on);

}  // namespace veskar::overlay::clan
