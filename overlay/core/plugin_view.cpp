#include "core/plugin_view.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace veskar::overlay {
namespace {

using nlohmann::json;

// Decimal text of a 32-bit id, digits only: the plugin writes ids no other way.
bool parse_id(std::string_view text, std::uint32_t &out) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::uint32_t id_value(const json &v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    return n <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(n) : 0;
  }
  return 0;
}

// Python-style truth of a value, which is how "local_audio" was always read.
bool truth(const json &v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
      return v.get<double>() != 0.0;
    case json::value_t::string:
      return !v.get_ref<const std::string &>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !v.empty();
    default:
      return false;
  }
}

std::string text_of(const json &obj, const char *key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_of(const json &obj, const char *key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

void id_set(const json &doc, const char *key, std::set<std::uint32_t> &out) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return;
  for (const auto &v : *it)
    if (v.is_number_unsigned()) out.insert(id_value(v));
}

}  // namespace

std::optional<Snapshot> parse_snapshot(std::string_view text, std::string *error) {
  json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  auto fail = [&](const char *why) -> std::optional<Snapshot> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (doc.is_discarded()) return fail("snapshot is not valid JSON");
  if (!doc.is_object()) return fail("snapshot is not a JSON object");

  Snapshot snap;
  PluginView &v = snap.view;
  v.plugin_path = text_of(doc, "plugin_path");
  id_set(doc, "talking", v.talking);
  id_set(doc, "whisper_shout", v.whisper_shout);
  if (auto it = doc.find("local_sess"); it != doc.end()) v.local_sess = id_value(*it);
  if (auto it = doc.find("local_ch"); it != doc.end()) v.local_ch = id_value(*it);

  if (auto it = doc.find("users"); it != doc.end() && it->is_object()) {
    for (const auto &[key, u] : it->items()) {
      std::uint32_t id = 0;
      if (!parse_id(key, id)) return fail("snapshot names a user by a bad id");
      PluginUser user;
      if (u.is_object()) {
        user.name = text_of(u, "name");
        if (auto ch = u.find("ch"); ch != u.end()) user.ch = id_value(*ch);
        user.self_mute = bool_of(u, "self_mute");
        user.self_deaf = bool_of(u, "self_deaf");
        user.hash = text_of(u, "hash");
        user.local_mute = bool_of(u, "local_mute");
      }
      v.users.emplace_hint(v.users.end(), id, std::move(user));
    }
  }
  if (auto it = doc.find("channels"); it != doc.end() && it->is_object()) {
    for (const auto &[key, name] : it->items()) {
      std::uint32_t id = 0;
      if (!parse_id(key, id)) return fail("snapshot names a channel by a bad id");
      v.channels[id] = name.is_string() ? name.get<std::string>() : std::string();
    }
  }
  if (auto it = doc.find("local_audio"); it != doc.end()) v.local_audio = truth(*it);
  v.plugin_connected = true;
  snap.plugin_version = text_of(doc, "plugin_version");
  return snap;
}

std::string person_key(const PluginUser &user) {
  return user.hash.empty() ? "name:" + user.name : user.hash;
}

}  // namespace veskar::overlay
