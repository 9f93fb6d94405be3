// The short notices of who joined or left the local channel ("Anna joined", "Bo left"), shown under the
// list for a few seconds. Fed with the speak tracker's moves and the person preferences (nicknames);
// times are steady milliseconds handed in by the caller. A notice keeps whom it names, not its text: the
// text is looked up each time the lines are asked for, so one on screen follows a change of language.
// User interface thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/person_prefs.h"
#include "core/rows.h"

namespace veskar::overlay {

inline constexpr std::int64_t MOVE_NOTICE_MS = 4000;
inline constexpr std::size_t MAX_MOVE_LINES = 3;  // the newest; a crowd arriving does not fill the screen

class MoveNotices {
 public:
  void add(const std::vector<SpeakTracker::Move> &moves, const PersonPrefs &prefs, std::int64_t now_ms);
  // The notices still shown at now_ms, oldest first, at most MAX_MOVE_LINES, in the language in use.
  std::vector<MoveLine> lines(std::int64_t now_ms) const;
  // When the oldest notice shown goes; NO_ROW_CHANGE when none is shown.
  std::int64_t next_change(std::int64_t now_ms) const;

 private:
  struct Shown {
    std::string name;  // the nickname when he has one
    bool joined;
    std::int64_t at;
  };
  std::deque<Shown> shown_;
};

// The rows with the notices they show: none while "join_notices" is off.
void show_moves(RowModel &rows, const MoveNotices &notices, const Settings &settings, std::int64_t now_ms);

}  // namespace veskar::overlay
