// PushLayer: the clan's pushes in force laid over the player's own mutes. From the pushes, the plugin
// view and the player's stored mutes it works out the "mute" commands to send and the texts to show,
// and on a lift restores exactly what the player had; it never changes his stored preferences.
// Interface thread only; no lock. Pure: time comes in as an argument, commands go out as values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/plugin_view.h"

namespace veskar::overlay::clan {

struct ClanPush {
  enum class Kind { mute, deafen };
  std::int64_t id = 0;
  Kind kind = Kind::mute;
  std::string by;                          // the officer's name
  std::string person_name, person_hash;    // mute: whom (by hash when the hub knows it, else by name)
  std::vector<std::string> exempt;         // deafen: certificate hashes it spares (the officers)
  std::optional<std::int64_t> expires_at;  // unix seconds

  bool operator==(const ClanPush &) const = default;
};

// The "push" object of the hub's message; nullopt for one that names no id, kind or person.
std::optional<ClanPush> parse_push(const nlohmann::json &push);

struct MuteCommand {
  std::uint32_t session = 0;
  bool mute = false;
  bool operator==(const MuteCommand &) const = default;
};

class PushLayer {
 public:
  // Whether the player himself has this person (person_key) muted: LocalAudio's stored preference.
  using OwnMute = std::function<bool(const std::string &person_key)>;

  explicit PushLayer(OwnMute own_mute);

  // Every push in force, as the hub sends them on (re)connecting; replaces what was known.
  void set_pushes(std::vector<ClanPush> pushes);
  void add(ClanPush push);
  void lift(std::int64_t id);
  void clear() { set_pushes({}); }  // unlinked or disconnected for good: every push lifted
  // A new connection: the hub sends every push in force between its hello and "synced". Pushes held
  // from before that it does not send again are no longer in force and are lifted at end_sync().
  void begin_sync();
  void end_sync();

  // Works the pushes out against this view at this time (unix seconds) and returns the commands
  // that bring Mumble there: a mute for each person newly under a push, and the player's own state
  // back for each person no push holds any more. Call on every view and after every change above.
  std::vector<MuteCommand> apply(const PluginView &view, std::int64_t now);

  // The player unmuted this person himself: no push in force now holds him for this player (a new
  // push does). True when a push held him; the player's own unmute is sent by his own path.
  bool player_unmute(std::uint32_t session);

  // "Muted by <officer>" for a person a push holds, else empty.
  std::string label(std::uint32_t session) const;
  // "Quiet: <officer> is briefing" while a deafen is in force, else empty.
  std::string notice() const;
  // The earliest end (unix seconds) of a push in force, so its owner wakes for it; nullopt for none.
  std::optional<std::int64_t> next_expiry() const;
  // Whether a push holds this session now (so the mute seen in the snapshot is not the player's).
  bool held(std::uint32_t session) const { return held_.count(session) != 0; }

 private:
  const ClanPush *holder(const PluginView &view, const PluginUser &user, std::uint32_t session) const;

  OwnMute own_mute_;
  std::vector<ClanPush> pushes_;                       // in force, in arrival order
  std::optional<std::set<std::int64_t>> unconfirmed_;  // during a sync: held pushes not sent again yet
  PluginView view_;
  std::map<std::uint32_t, std::string> held_;             // session -> the officer holding him
  std::map<std::string, std::set<std::int64_t>> waived_;  // person key -> pushes the player undid
};

}  // namespace veskar::overlay::clan
