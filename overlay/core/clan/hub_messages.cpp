/*
 * Sorts one text message from the hub by its "type" string into a HubMessage, and builds the
 * request that turns tree updates on or off. A message lacking a part its type requires becomes
 * Unknown, while a missing optional field keeps its default or reads as empty.
 */
#include "core/clan/hub_messages.h"

#include <algorithm>

namespace veskar::overlay::clan {

namespace {
using nlohmann::json;
std::string text_of(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

HubMessage parse_hub_message(std::string_view text) {
  const json msg = json::parse(text.begin(), text.end(), nullptr, false);
  // Text that is not JSON parses to a discarded value, which is no object either, so one test
  // covers both.
  if (!msg.is_object()) return hub::Unknown{};
  const std::string type = text_of(msg, "type");
  if (type == "hello") {
    hub::Hello h;
    if (auto p = msg.find("protocol"); p != msg.end() && p->is_number_integer()) h.protocol = p->get<int>();
    h.clan = text_of(msg, "clan");
    if (auto m = msg.find("member"); m != msg.end() && m->is_object()) {
      h.member = text_of(*m, "name");
      h.role = text_of(*m, "role");
    }
    // Zero, negative or non-integer keeps the default of 20; 7200 becomes 3600.
    if (auto b = msg.find("heartbeat_s"); b != msg.end() && b->is_number_integer() && b->get<int>() > 0)
      h.heartbeat_s = std::min(b->get<int>(), 3600);
    return h;
  }
  if (type == "push") {
    auto p = msg.find("push");
    if (p == msg.end()) return hub::Unknown{};
    auto push = parse_push(*p);
    if (!push) return hub::Unknown{};
    return hub::Push{std::move(*push)};
  }
  if (type == "lift") {
    auto id = msg.find("id");
    // The id must be a JSON integer: 5.0 is a float and is refused.
    if (id == msg.end() || !id->is_number_integer()) return hub::Unknown{};
    return hub::Lift{id->get<std::int64_t>()};
  }
  if (type == "synced") return hub::Synced{};
  if (type == "tree") {
    auto t = msg.find("tree");
    if (t == msg.end() || !t->is_object()) return hub::Unknown{};
    return hub::Tree{*t};
  }
  if (type == "pong") return hub::Pong{};
  if (type == "error") return hub::Error{text_of(msg, "error"), text_of(msg, "detail")};
  return hub::Unknown{};
}

std::string subscribe_tree_message(bool on) {
  // Two-element lists that start with a string make a JSON object, not an array.
  return json{{"type", "subscribe_tree"}, {"on", on}}.dump();
}

}  // namespace veskar::overlay::clan
