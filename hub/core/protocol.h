// The overlay's WebSocket messages (docs/hub-protocol.md): parsing what an overlay sends, with every
// limit checked, and building what the hub sends. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/presence.h"

namespace veskar::hub {

inline constexpr int PROTOCOL_VERSION = 1;

struct PresenceMessage {
  PresenceReport report;
};
struct SubscribeTreeMessage {
  bool on = true;
};
struct PingMessage {};
struct ClockMessage {
  int64_t seq = 0;
};
struct MusicSkipMessage {
  int64_t id = 0;
};
struct BadMessage {
  std::string detail;  // one line for the "error" answer; never echoes the input
};

using OverlayMessage = std::variant<PresenceMessage, SubscribeTreeMessage, PingMessage, ClockMessage,
                                    MusicSkipMessage, BadMessage>;

// Never throws: anything that is not a well-formed message within the limits is a BadMessage.
OverlayMessage parse_overlay_message(std::string_view text);

// A Mumble user or channel name: valid UTF-8 (the JSON reader checks that), at most 128 bytes, no
// control characters.
bool valid_mumble_name(std::string_view name);
// Empty, or up to 128 lower-case hex digits.
bool valid_cert_hash(std::string_view hash);

// A report as the presence message that carries it (parse_overlay_message reads it back).
nlohmann::json presence_to_json(const PresenceReport &report);

// Messages the hub sends; each is one JSON text.
std::string hello_message(std::string_view clan, std::string_view member, std::string_view role,
                          int heartbeat_seconds);
std::string push_message(const nlohmann::json &push);
std::string lift_message(int64_t push_id);
std::string tree_message(const nlohmann::json &tree);
std::string pong_message();
std::string error_message(std::string_view code, std::string_view detail);

}  // namespace veskar::hub
