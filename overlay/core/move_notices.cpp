/*
 * Stores recent join and leave notices and ages them on reading: expired entries stay in the queue
 * until newer ones push them out, so lines and next_change check the time themselves.
 */
#include "core/move_notices.h"

#include "core/i18n/tr.h"

namespace veskar::overlay {

void MoveNotices::add(const std::vector<SpeakTracker::Move> &moves, const PersonPrefs &prefs,
                      std::int64_t now_ms) {
  for (const SpeakTracker::Move &m : moves) {
    const std::string *nick = prefs.nickname(m.key, m.name);
    shown_.push_back({nick ? *nick : m.name, m.joined, now_ms});
  }
  while (shown_.size() > MAX_MOVE_LINES) shown_.pop_front();
}

std::vector<MoveLine> MoveNotices::lines(std::int64_t now_ms) const {
  std::vector<MoveLine> out;
  for (const Shown &s : shown_)
    if (now_ms - s.at < MOVE_NOTICE_MS)
      out.push_back({i18n::tr(s.joined ? "notice.joined" : "notice.left", {{"name", s.name}}), s.joined});
  return out;
}

std::int64_t MoveNotices::next_change(std::int64_t now_ms) const {
  // Entries are stored in time order, so the first unexpired one is the next to go: added at 1000,
  // it gives 5000.
  for (const Shown &s : shown_)
    if (s.at + MOVE_NOTICE_MS > now_ms) return s.at + MOVE_NOTICE_MS;
  return NO_ROW_CHANGE;
}

void show_moves(RowModel &rows, const MoveNotices &notices, const Settings &settings, std::int64_t now_ms) {
  // Cleared first, so a setting switched off leaves no earlier lines behind.
  rows.moves.clear();
  if (settings.join_notices && rows.connected && !rows.no_server) rows.moves = notices.lines(now_ms);
}

}  // namespace veskar::overlay
