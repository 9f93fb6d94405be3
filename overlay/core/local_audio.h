// LocalAudio: the per-person mute and volume preferences, re-sent to every new session of a person.
// Interface thread only (on_view, set_mute and the volume calls); no lock. Commands leave through the
// send callback (PluginCommands::send), the file is written through the save callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/person_prefs.h"
#include "core/plugin_view.h"

namespace veskar::overlay {

class LocalAudio {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Send = std::function<void(std::string_view word, std::uint32_t user, int value)>;
  // Receives the whole "local_audio" object to store in the settings.
  using Save = std::function<void(const nlohmann::ordered_json &local_audio)>;
  // Whether a layer above the player's choices (the clan's pushes) holds this session's mute now.
  using Held = std::function<bool(std::uint32_t session)>;

  static constexpr int MIN_DB = -30;
  static constexpr int MAX_DB = 30;
  // After we send a mute ourselves, Mumble's echo of it takes a few snapshots to arrive.
  static constexpr std::chrono::milliseconds OWN_MUTE_GRACE{2000};

  LocalAudio(Send send, Save save, Clock clock = std::chrono::steady_clock::now);

  // Takes the "local_audio" settings object: {key: {"mute": bool, "db": int}}. Malformed entries are
  // skipped, steps are clamped to -30..30.
  void load(const nlohmann::ordered_json &local_audio);

  // Every change of the plugin view. Serves stored preferences to sessions not served yet and adopts
  // a mute the user changed in Mumble itself. Does nothing while the plugin cannot do local audio.
  void on_view(std::shared_ptr<const PluginView> view);
  void on_view(const PluginView &view) { on_view(std::make_shared<const PluginView>(view)); }

  // The person's card. Each returns false (and does nothing) when the user is not in the last view, is
  // the local user (Mumble refuses to mute or change the volume of oneself) or the plugin cannot do
  // local audio.
  bool set_mute(std::uint32_t user, bool mute);
  // Dragging the dB slider: every step is sent, the file is written once, at the end of the drag.
  bool begin_volume_drag(std::uint32_t user);
  bool step_volume(std::uint32_t user, int db);
  void end_volume_drag();
  // One-shot change (page step, double click, reset): sent and saved at once.
  bool set_volume(std::uint32_t user, int db);

  AudioPreference preference(std::string_view person_key) const;

  // The layer above: a mute that layer holds is never adopted as the player's own, and its commands
  // (held or let go) get the same grace as his own until Mumble echoes them, so they are not either.
  void set_layer(Held held) { held_ = std::move(held); }
  void layer_mute(std::uint32_t user, bool mute);

 private:
  nlohmann::ordered_json to_json() const;  // what the save callback is handed
  const PluginUser *find_user(std::uint32_t user) const;
  void send_mute(std::uint32_t user, bool mute);
  void store(const std::string &key, AudioPreference pref);
  void save() const;

  Send send_;
  Save save_;
  Clock clock_;
  Held held_;
  std::shared_ptr<const PluginView> view_ = std::make_shared<const PluginView>();
  std::map<std::string, AudioPreference, std::less<>> prefs_;
  std::set<std::pair<std::string, std::uint32_t>> served_;
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> own_mute_at_;
  bool dragging_ = false;
  bool drag_changed_ = false;
};

}  // namespace veskar::overlay
