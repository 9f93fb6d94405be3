// Pushes an officer sends to overlays: what one is, when it is in force, and which overlay it reaches.
// Pure values and functions, shared by the routes (checking a request), the live state (choosing
// receivers) and the storage (the stored rows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskar::hub {

enum class PushKind { mute, deafen };
enum class PushScope { member, channel, clan };

std::optional<PushKind> parse_push_kind(std::string_view text);
std::optional<PushScope> parse_push_scope(std::string_view text);
std::string_view push_kind_name(PushKind kind);
std::string_view push_scope_name(PushScope scope);

struct Push {
  int64_t id = 0;
  PushKind kind = PushKind::mute;
  PushScope scope = PushScope::clan;
  int64_t target_member = 0;   // scope member
  std::string target_channel;  // scope channel, by name
  std::string person_name;     // mute: the person to mute
  std::string person_hash;
  int64_t created_by = 0;
  std::string created_by_name;
  int64_t created_at = 0;             // unix seconds
  std::optional<int64_t> expires_at;  // deafen with a duration
  std::optional<int64_t> lifted_at;
};

// In force: not lifted and not past its expiry.
bool push_in_force(const Push &push, int64_t now);

// Whether an overlay of `member_id`, whose player is in `channel` (none: not on Mumble), gets the push.
// A channel push reaches whoever is in that channel now, so a player who walks into a briefing is
// quieted and one who leaves it is released.
bool push_reaches(const Push &push, int64_t member_id, const std::optional<std::string> &channel,
                  int64_t now);

// A push request as the web page sends it, before it is stored.
struct PushRequest {
  PushKind kind = PushKind::mute;
  PushScope scope = PushScope::clan;
  int64_t target_member = 0;
  std::string target_channel;
  std::string person_name;
  std::string person_hash;
  std::optional<int64_t> duration_s;
};

// Reads and checks the request; on error `error` says why in a line for the page.
std::optional<PushRequest> parse_push_request(const nlohmann::json &body, std::string &error);

// The push as the overlay protocol carries it; `exempt` are the certificate hashes a deafen spares.
nlohmann::json push_to_json(const Push &push, const std::vector<std::string> &exempt);

}  // namespace veskar::hub
