// The overlay's own per-person choices in the settings object: "nicknames" (person key -> shown name)
// and "priority" (person keys, most important first), edited in place so that the file keeps whatever
// else it holds; and PersonPrefs, the typed reading of every per-person choice that the row builder is
// fed with. Interface thread, on the application's settings.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace veskar::overlay {

struct AudioPreference {
  bool mute = false;
  int db = 0;  // -30..30, 0 = unchanged

  bool operator==(const AudioPreference &) const = default;
};

// What the row builder asks about a person, found by person key (or, for the user's own nicknames and
// priorities, by name). The preferences of this PC answer it; a layer of choices pushed from elsewhere
// can sit above them by answering first and asking the layer below for the rest.
class PersonPrefs {
 public:
  virtual ~PersonPrefs() = default;
  // The shown name, or nullptr for none.
  virtual const std::string *nickname(const std::string &key, const std::string &name) const = 0;
  // Place in the priority list (0 = first), -1 when the person is not in it.
  virtual int priority_rank(const std::string &key, const std::string &name) const = 0;
  virtual AudioPreference audio(const std::string &key) const = 0;
};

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

}  // namespace veskar::overlay
