/*
 * Turns an overlay's JSON text into one OverlayMessage value and builds the JSON texts that go
 * back. parse_overlay_message checks the size before it parses, then picks a branch by the "type"
 * field; a presence goes on to parse_presence, which fills a PresenceReport field by field and
 * stops at the first bad one with a BadMessage. The name and hash checkers defined here serve
 * those fields and the push requests too. No function keeps state between calls.
 */
#include "core/protocol.h"

#include "core/limits.h"

namespace veskar::hub {
namespace {

using nlohmann::json;

// Answers whether the field is acceptable, not whether it was there: a missing or null optional
// field returns true and leaves `out` as it was. A required field must also be non-empty, so ""
// passes as a user's channel but not as his name.
bool get_name(const json &obj, const char *key, std::string &out, bool required) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return !required;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return valid_mumble_name(out) && (!required || !out.empty());
}

// A missing or null hash is accepted and `out` keeps its value, which is empty for the fresh
// fields passed in here.
bool get_hash(const json &obj, const char *key, std::string &out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return valid_cert_hash(out);
}

OverlayMessage parse_presence(const json &msg) {
  PresenceReport r;
  auto self = msg.find("self");
  if (self == msg.end() || !self->is_object()) return BadMessage{"presence needs self"};
  if (!get_name(*self, "name", r.self_name, true) || !get_hash(*self, "hash", r.self_hash))
    return BadMessage{"self.name or self.hash is not valid"};
  auto channel = msg.find("channel");
  if (channel != msg.end() && !channel->is_null()) {
    std::string c;
    if (!get_name(msg, "channel", c, false)) return BadMessage{"channel is not valid"};
    // An empty string is a channel that is set but has no name, which is not the same as null: it
    // satisfies the check on `users` at the end.
    r.channel = std::move(c);
  }
  if (auto it = msg.find("channels"); it != msg.end() && !it->is_null()) {
    // The count is checked before the loop, so an oversized array is refused before its elements
    // are copied.
    if (!it->is_array() || it->size() > limits::REPORT_CHANNELS) return BadMessage{"channels is not valid"};
    for (const auto &c : *it) {
      if (!c.is_string() || !valid_mumble_name(c.get_ref<const std::string &>()))
        return BadMessage{"a channel name is not valid"};
      r.channels.push_back(c.get<std::string>());
    }
  }
  if (auto it = msg.find("users"); it != msg.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > limits::REPORT_USERS) return BadMessage{"users is not valid"};
    for (const auto &u : *it) {
      if (!u.is_object()) return BadMessage{"a user is not an object"};
      MumbleUser user;
      if (!get_name(u, "name", user.name, true) || !get_hash(u, "hash", user.hash) ||
          !get_name(u, "channel", user.channel, false))
        return BadMessage{"a user's name, hash or channel is not valid"};
      // Unlike the fields above, an explicit null is refused here, since null is not a boolean; a
      // missing field leaves `talking` false.
      if (auto t = u.find("talking"); t != u.end()) {
        if (!t->is_boolean()) return BadMessage{"talking is not a boolean"};
        user.talking = t->get<bool>();
      }
      r.users.push_back(std::move(user));
    }
  }
  // A player on Mumble is always in a channel, and the users he sees are too.
  if (!r.channel && !r.users.empty()) return BadMessage{"users without a channel of one's own"};
  return PresenceMessage{std::move(r)};
}

}  // namespace

bool valid_mumble_name(std::string_view name) {
  if (name.size() > limits::MUMBLE_NAME_BYTES) return false;
  // Read as unsigned: with a signed char the bytes of a multi-byte UTF-8 letter would be negative,
  // fall below 0x20 and be refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool valid_cert_hash(std::string_view hash) {
  if (hash.size() > limits::CERT_HASH_BYTES) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

OverlayMessage parse_overlay_message(std::string_view text) {
  if (text.size() > limits::OVERLAY_MESSAGE_BYTES) return BadMessage{"message too large"};
  // The last argument turns exceptions off, so malformed text comes back as a discarded value
  // instead of a throw.
  json msg = json::parse(text.begin(), text.end(), nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return BadMessage{"not a JSON object"};
  auto type = msg.find("type");
  if (type == msg.end() || !type->is_string()) return BadMessage{"no type"};
  const auto &t = type->get_ref<const std::string &>();
  if (t == "presence") return parse_presence(msg);
  if (t == "subscribe_tree") {
    auto on = msg.find("on");
    if (on != msg.end() && !on->is_boolean()) return BadMessage{"on is not a boolean"};
    // Without "on" the message subscribes; an explicit false is needed to unsubscribe.
    return SubscribeTreeMessage{on == msg.end() || on->get<bool>()};
  }
  if (t == "ping") return PingMessage{};
  if (t == "clock" || t == "music_skip") {
    // JSON numbers are doubles for many readers: integers beyond 2^53 do not round-trip.
    const char *key = t == "clock" ? "seq" : "id";
    auto v = msg.find(key);
    // A number above the int64 range is held unsigned and turns negative in the conversion, so the
    // `< 0` test catches it. 2^53 itself still passes.
    if (v == msg.end() || !v->is_number_integer() || v->get<int64_t>() < 0 ||
        v->get<int64_t>() > (int64_t{1} << 53))
      return BadMessage{std::string(key) + " is not an integer from 0 to 2^53"};
    if (t == "clock") return ClockMessage{v->get<int64_t>()};
    return MusicSkipMessage{v->get<int64_t>()};
  }
  return BadMessage{"unknown type"};
}

nlohmann::json presence_to_json(const PresenceReport &r) {
  json users = json::array();
  for (const auto &u : r.users)
    users.push_back({{"name", u.name}, {"hash", u.hash}, {"channel", u.channel}, {"talking", u.talking}});
  json j = {{"type", "presence"},
            {"self", {{"name", r.self_name}, {"hash", r.self_hash}}},
            {"channels", r.channels},
            {"users", std::move(users)}};
  // Written as null rather than left out; parse_presence reads both the same way.
  j["channel"] = r.channel ? json(*r.channel) : json(nullptr);
  return j;
}

std::string hello_message(std::string_view clan, std::string_view member, std::string_view role,
                          int heartbeat_seconds) {
  return json{{"type", "hello"},
              {"protocol", PROTOCOL_VERSION},
              {"clan", clan},
              {"member", {{"name", member}, {"role", role}}},
              {"heartbeat_s", heartbeat_seconds},
              {"max_message_bytes", limits::OVERLAY_MESSAGE_BYTES},
              {"max_reports_per_second", 2}}
      .dump();
}

std::string push_message(const nlohmann::json &push) {
  return json{{"type", "push"}, {"push", push}}.dump();
}
std::string lift_message(int64_t push_id) {
  return json{{"type", "lift"}, {"id", push_id}}.dump();
}
std::string tree_message(const nlohmann::json &tree) {
  return json{{"type", "tree"}, {"tree", tree}}.dump();
}
std::string pong_message() {
  return R"({"type":"pong"})";
}
std::string error_message(std::string_view code, std::string_view detail) {
  return json{{"type", "error"}, {"error", code}, {"detail", detail}}.dump();
}

}  // namespace veskar::hub
