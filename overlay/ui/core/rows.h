// What the overlay lists: the local channel's people and the people talking elsewhere, as rows built from
// the view, the look settings and recent speaking times. The tracker and the builder run on the user
// interface thread; times are steady milliseconds handed in by the caller so that tests pick them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "overlay/ui/core/look.h"
#include "overlay/ui/core/view.h"

namespace veskar::ui {

inline constexpr std::int64_t JOIN_HIGHLIGHT_MS = 2000;

enum class Talk { silent, talking, whisper_shout };

// Remembers when each person last talked and when each joined the local channel, across views.
class SpeakTracker {
 public:
  void update(const ViewData &view, std::int64_t now_ms);
  // Milliseconds since the person last talked; a large value when never.
  std::int64_t silent_for(std::uint32_t id, std::int64_t now_ms) const;
  bool joined_recently(std::uint32_t id, std::int64_t now_ms) const;

 private:
  friend std::int64_t next_row_change(const ViewData &, const Look &, const SpeakTracker &, std::int64_t);
  std::map<std::uint32_t, std::int64_t> last_talk_;
  std::map<std::uint32_t, std::int64_t> joined_;
  std::set<std::uint32_t> present_;  // people in the local channel at the previous view
  std::uint32_t channel_ = 0;
  std::uint32_t session_ = 0;
  bool seen_ = false;
};

struct PersonRow {
  std::uint32_t id = 0;
  std::string key;       // person key (preferences, priority, nicknames)
  std::string label;     // nickname or name
  std::string initials;  // one or two letters for the avatar disc
  Talk talk = Talk::silent;
  bool self = false;
  bool self_mute = false;
  bool self_deaf = false;
  bool muted = false;  // muted for the local user alone
  bool priority = false;
  bool joined = false;  // within the join highlight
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

struct RowModel {
  bool connected = false;
  std::string channel;  // local channel name, empty when show_channel is off
  std::vector<PersonRow> local;
  std::vector<GlobalRow> global;
  bool minimal = false;  // only active people are listed (active_only, or auto_minimal past its threshold)
  int hidden = 0;        // people of the local channel left out by the minimal view
  friend bool operator==(const RowModel &, const RowModel &) = default;
};

// Stored local mutes by person key (the user's own choices, shown as the locally-muted mark too).
using MutedKeys = std::set<std::string>;

RowModel build_rows(const ViewData &view, const Look &look, const SpeakTracker &tracker,
                    const MutedKeys &muted, std::int64_t now_ms);

// The earliest time after now_ms at which build_rows for the same view gives other rows by time alone (a
// join highlight ends, a silence passes "speak_timeout" or "global_speak_timeout"); NO_ROW_CHANGE when no
// such time comes. Until then a timer need not rebuild: anything else that changes rows comes with a new
// view, new settings or a click.
inline constexpr std::int64_t NO_ROW_CHANGE = INT64_MAX;
std::int64_t next_row_change(const ViewData &view, const Look &look, const SpeakTracker &tracker,
                             std::int64_t now_ms);

// One or two letters from a name: the first letters of its first two words, else its first two letters.
std::string initials_of(const std::string &name);

}  // namespace veskar::ui
