/*
 * Turns timed pings into an offset between the local clock and the hub's, choosing again among the
 * kept samples after each accepted one.
 */
#include "core/music/hub_clock.h"

#include <algorithm>

namespace veskar::overlay::music {

void HubClock::add_sample(std::int64_t sent_local_ms, std::int64_t hub_ms, std::int64_t received_local_ms) {
  if (received_local_ms < sent_local_ms) return;
  const std::int64_t round_trip = received_local_ms - sent_local_ms;
  // The hub stamped its answer somewhere inside the round trip; the middle is the best guess.
  const std::int64_t middle = sent_local_ms + round_trip / 2;
  // Sent at 1000, hub 50000, received at 1040: the middle is 1020, the offset 48980 and the round
  // trip 40.
  samples_.push_back({hub_ms - middle, round_trip});
  if (samples_.size() > KEPT_SAMPLES) samples_.pop_front();
  // Searched afresh because the previous best may just have been dropped; on a tie the older
  // sample wins.
  const auto best = std::min_element(samples_.begin(), samples_.end(), [](const Sample &a, const Sample &b) {
    return a.round_trip < b.round_trip;
  });
  offset_ = best->offset;
}

std::optional<std::int64_t> HubClock::best_round_trip_ms() const {
  if (samples_.empty()) return std::nullopt;
  // The same pick as in add_sample, so the result belongs to the sample behind offset_.
  return std::min_element(samples_.begin(), samples_.end(),
                          [](const Sample &a, const Sample &b) { return a.round_trip < b.round_trip; })
      ->round_trip;
}

}  // namespace veskar::overlay::music
