// The overlay's own per-person choices in the settings object: "nicknames" (person key -> shown name)
// and "priority" (person keys, most important first). Works on either JSON flavour the program uses
// (the settings file keeps its key order). Interface thread, on the caller's copy of the settings.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace veskar::ui {

inline constexpr std::size_t NICKNAME_MAX = 32;  // characters (UTF-8 bytes are cut on a character edge)

// Spaces around the text dropped; at most NICKNAME_MAX characters.
inline std::string clean_nickname(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  std::size_t chars = 0, end = 0;
  while (end < text.size() && chars < NICKNAME_MAX) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return std::string(text.substr(0, end));
}

// Sets or (for an empty text) removes the person's nickname. A "nicknames" that is not an object is
// replaced.
template <class Json>
void set_nickname(Json &settings, const std::string &key, std::string_view text) {
  Json &all = settings["nicknames"];
  if (!all.is_object()) all = Json::object();
  const std::string nick = clean_nickname(text);
  if (nick.empty())
    all.erase(key);
  else
    all[key] = nick;
}

template <class Json>
std::string nickname_of(const Json &settings, const std::string &key) {
  const auto all = settings.find("nicknames");
  if (all == settings.end() || !all->is_object()) return {};
  const auto it = all->find(key);
  return it != all->end() && it->is_string() ? it->template get<std::string>() : std::string();
}

// Adds the person at the end of the priority list, or takes him out; other entries keep their order.
template <class Json>
void set_priority(Json &settings, const std::string &key, bool on) {
  Json &list = settings["priority"];
  if (!list.is_array()) list = Json::array();
  Json next = Json::array();
  for (const auto &k : list)
    if (!(k.is_string() && k.template get<std::string>() == key)) next.push_back(k);
  if (on) next.push_back(key);
  list = std::move(next);
}

template <class Json>
bool has_priority(const Json &settings, const std::string &key) {
  const auto list = settings.find("priority");
  return list != settings.end() && list->is_array() &&
         std::any_of(list->begin(), list->end(), [&](const auto &k) { return k.is_string() && k == key; });
}

}  // namespace veskar::ui
