// The overlay's copy of the plugin's last state snapshot, and the parser that builds it from the
// snapshot text. Plain values: whoever holds a PluginView owns it; SharedView keeps the shared one
// under its client lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace veskar::overlay {

struct PluginUser {
  std::string name;
  std::uint32_t ch = 0;
  bool self_mute = false;
  bool self_deaf = false;
  std::string hash;  // only sent for people in the local channel
  bool local_mute = false;

  bool operator==(const PluginUser &) const = default;
};

struct PluginView {
  std::string plugin_path;
  std::set<std::uint32_t> talking;
  std::set<std::uint32_t> whisper_shout;
  std::uint32_t local_sess = 0;
  std::uint32_t local_ch = 0;
  std::map<std::uint32_t, PluginUser> users;
  std::map<std::uint32_t, std::string> channels;
  bool local_audio = false;
  bool plugin_connected = false;

  bool operator==(const PluginView &) const = default;
};

// One parsed snapshot: the view (plugin_connected set) and the version text, which is not part of the
// view because it is handed over only once per connection.
struct Snapshot {
  PluginView view;
  std::string plugin_version;
};

// Parses one snapshot text. Missing keys take their defaults; values of the wrong type also take the
// default, so a newer plugin with extra or changed members never costs the user the whole overlay.
// Returns nullopt (and an error text in *error) when the text is not JSON, is not an object, or names
// a user or channel by anything but a decimal 32-bit id.
std::optional<Snapshot> parse_snapshot(std::string_view text, std::string *error = nullptr);

// The person key of the per-person preferences: the certificate hash, or "name:" + name without one.
std::string person_key(const PluginUser &user);

}  // namespace veskar::overlay
