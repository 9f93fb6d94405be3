// What the overlay lists: the local channel's people and the people talking elsewhere, as rows built from
// the plugin view, the settings, the per-person preferences and recent speaking times. The one row
// builder: the window draws and hit-tests what it returns and asks nothing back. The tracker and the
// builder run on the user interface thread; times are steady milliseconds handed in by the caller so
// that tests pick them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/person_prefs.h"
#include "core/plugin_view.h"
#include "core/settings_table.h"

namespace veskar::overlay {

inline constexpr std::int64_t JOIN_HIGHLIGHT_MS = 2000;

enum class Talk { silent, talking, whisper_shout };

// Remembers when each person last talked and when each joined the local channel, across views.
class SpeakTracker {
 public:
  void update(const PluginView &view, std::int64_t now_ms);
  // Milliseconds since the person last talked; a large value when never.
  std::int64_t silent_for(std::uint32_t id, std::int64_t now_ms) const;
  bool joined_recently(std::uint32_t id, std::int64_t now_ms) const;
  // The person's place in the order of arrival: 0 for everyone already in the channel when the local
  // user came (or the tracker first saw it), then 1, 2, ... for each later newcomer. A person who leaves
  // and comes back arrives anew.
  std::uint64_t arrival(std::uint32_t id) const;
  // Someone who joined or left the local channel, for the short notice; the same rule as a join
  // highlight (never our own move or reconnect). take_moves empties the list; it keeps the latest
  // MAX_MOVES while nobody takes them.
  struct Move {
    std::uint32_t id = 0;
    std::string key;      // person key, for the nickname
    std::string name;     // as Mumble names him
    bool joined = false;  // false: left
    friend bool operator==(const Move &, const Move &) = default;
  };
  std::vector<Move> take_moves();
  static constexpr std::size_t MAX_MOVES = 16;

 private:
  friend std::int64_t next_row_change(const PluginView &, const Settings &, const SpeakTracker &,
                                      std::int64_t);
  std::map<std::uint32_t, std::int64_t> last_talk_;
  std::map<std::uint32_t, std::int64_t> joined_;
  std::map<std::uint32_t, std::uint64_t> arrival_;
  std::uint64_t last_arrival_ = 0;
  std::map<std::uint32_t, std::pair<std::string, std::string>> names_;  // key and name of those present
  std::vector<Move> moves_;
  std::set<std::uint32_t> present_;  // people in the local channel at the previous view
  std::uint32_t channel_ = 0;
  std::uint32_t session_ = 0;
  bool seen_ = false;
};

struct PersonRow {
  std::uint32_t id = 0;
  std::string key;       // person key (preferences, priority, nicknames)
  std::string name;      // as Mumble names him
  std::string label;     // nickname or name
  std::string nickname;  // the nickname alone, empty when none
  std::string initials;  // one or two letters for the avatar disc
  Talk talk = Talk::silent;
  bool self = false;
  // Mumble tells the mute and deafen state of the local user alone: always false for anyone else.
  bool self_mute = false;
  bool self_deaf = false;
  bool muted = false;  // muted for the local user alone
  bool priority = false;
  bool active = false;    // talking, or silent for less than the speak timeout
  bool joined = false;    // within the join highlight
  AudioPreference audio;  // the stored mute and volume choice
  std::string pushed_by;  // "Muted by <officer>" while a clan push holds him, else empty
  friend bool operator==(const PersonRow &, const PersonRow &) = default;
};

struct GlobalRow {
  std::uint32_t id = 0;
  std::string label;
  std::string initials;
  std::string channel;
  Talk talk = Talk::silent;  // silent while inside global_speak_timeout after talking
  friend bool operator==(const GlobalRow &, const GlobalRow &) = default;
};

// A join or leave notice under the list ("Anna joined").
struct MoveLine {
  std::string text;
  bool joined = false;  // false: left
  friend bool operator==(const MoveLine &, const MoveLine &) = default;
};

struct RowModel {
  bool connected = false;    // the plugin is there
  bool no_server = false;    // connected, but Mumble is not on a server: nothing to list
  bool local_audio = false;  // the plugin can mute and change volumes
  std::string channel;       // local channel name, empty when show_channel is off
  std::vector<PersonRow> local;
  std::string clan_notice;  // "Quiet: <officer> is briefing" while a clan deafen is in force
  std::vector<GlobalRow> global;
  bool minimal = false;  // only active people (and oneself) are listed: active_only, or auto_minimal past
                         // its threshold
  int hidden = 0;        // people of the local channel left out (minimal view, or no room): "+N more"
  std::vector<MoveLine> moves;  // who joined or left lately, oldest first (core/move_notices.h)
  friend bool operator==(const RowModel &, const RowModel &) = default;
};

// The local list's order: priority people first in the order the user gave them, then everyone who was
// there when the local user arrived by name (case-insensitive, then id), then newcomers in the order they
// came, so that someone joining never moves the rows already shown.
RowModel build_rows(const PluginView &view, const Settings &settings, const PersonPrefs &prefs,
                    const SpeakTracker &tracker, std::int64_t now_ms);

// The earliest time after now_ms at which build_rows for the same view gives other rows by time alone (a
// join highlight ends, a silence passes "speak_timeout" or "global_speak_timeout"); NO_ROW_CHANGE when no
// such time comes. Until then a timer need not rebuild: anything else that changes rows comes with a new
// view, new settings or a click.
inline constexpr std::int64_t NO_ROW_CHANGE = INT64_MAX;
std::int64_t next_row_change(const PluginView &view, const Settings &settings, const SpeakTracker &tracker,
                             std::int64_t now_ms);

// Who is talking right now, as name -> channel name: what talk-time statistics are fed with. People
// without a users entry or without a name are left out.
std::map<std::string, std::string> talking_now(const PluginView &view);

// Leaves at most `keep` people in the local list (at least one) when it holds more: those who matter
// first (oneself, priority people, people talking, people who talked within the speak timeout, then
// the list's order), still in the list's order; the others are added to `hidden`.
void fit_rows(RowModel &rows, std::size_t keep);

// One or two letters from a name: the first letters of its first two words, else its first two letters.
std::string initials_of(const std::string &name);

}  // namespace veskar::overlay
