// The window's copy of the plugin view: who is where, who talks, who is muted. The application copies the
// plugin view into one of these under its client lock and hands it to the window on the user interface
// thread; the window owns its copy alone.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace veskar::ui {

struct ViewUser {
  std::string name;
  std::uint32_t ch = 0;
  bool self_mute = false;
  bool self_deaf = false;
  std::string hash;
  bool local_mute = false;
  friend bool operator==(const ViewUser &, const ViewUser &) = default;
};

struct ViewData {
  std::set<std::uint32_t> talking;
  std::set<std::uint32_t> whisper_shout;
  std::uint32_t local_sess = 0;
  std::uint32_t local_ch = 0;
  std::map<std::uint32_t, ViewUser> users;
  std::map<std::uint32_t, std::string> channels;
  bool local_audio = false;
  bool connected = false;
  friend bool operator==(const ViewData &, const ViewData &) = default;
};

// The key a person's preferences are stored under: the certificate hash, else "name:" and the name.
inline std::string person_key(const ViewUser &u) {
  return u.hash.empty() ? "name:" + u.name : u.hash;
}

}  // namespace veskar::ui
