/*
 * Compares the shared timeline with the player's state and answers with at most one step, the more
 * drastic first: stop, load, then pause, resume or seek. Nothing is remembered between calls, so
 * the same step comes back until the caller passes a changed PlayerState.
 */
#include "core/music/track_sync.h"

#include <algorithm>
#include <cstdlib>

namespace veskar::overlay::music {

Step next_step(const std::optional<NowPlaying> &now, bool in_channel, const PlayerState &player,
               std::int64_t hub_now_ms) {
  const bool loaded = !player.track_id.empty();
  if (!in_channel || !now || now->track_id.empty()) return loaded ? Step{Action::stop} : Step{};
  // A start still ahead on the hub's clock is held at 0: started at 5000, asked at 4800, gives
  // -200 and so 0.
  const std::int64_t target = std::max<std::int64_t>(0, now->position_at(hub_now_ms));
  // A track of unknown length (0) or one held paused does not count as over.
  const bool over = now->duration_ms > 0 && !now->paused_at_ms && target >= now->duration_ms;
  if (over) return loaded ? Step{Action::stop} : Step{};
  const bool play = !now->paused_at_ms;
  if (player.track_id != now->track_id) return {Action::load, target, play};
  if (!play) {
    if (player.playing) return {Action::pause, target};
    // Held: only a position far from the shared one is corrected, as while playing.
    if (player.position_ms && std::llabs(*player.position_ms - target) > DRIFT_LIMIT_MS)
      return {Action::seek, target};
    return {};
  }
  if (!player.playing) return {Action::resume, target};
  // Without a reported position there is no seek; a drift of exactly 250 ms is still left alone.
  if (player.position_ms && std::llabs(*player.position_ms - target) > DRIFT_LIMIT_MS)
    return {Action::seek, target};
  return {};
}

}  // namespace veskar::overlay::music
