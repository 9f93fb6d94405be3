/*
 * Draws a random reconnect delay between MIN and a ceiling that grows with each attempt, until a
 * connection that lasted long enough starts the count again.
 */
#include "core/clan/backoff.h"

#include <algorithm>
#include <memory>
#include <random>

namespace veskar::overlay::clan {

Backoff::Backoff(Random random) : random_(std::move(random)) {}

Backoff::Duration Backoff::next_delay() {
  // The ceiling doubles per attempt: 1, 2, 4 ... 32, then 60 s from the seventh attempt on.
  const int shift = std::min(attempt_, 6);
  const std::int64_t ceiling = std::min<std::int64_t>(MIN.count() << shift, MAX.count());
  if (attempt_ < 64) ++attempt_;
  const std::int64_t span = ceiling - MIN.count();
  // The first attempt has span 0 and returns MIN without a draw; the clamp keeps any supplied
  // random in range.
  const std::int64_t drawn = span > 0 ? std::clamp<std::int64_t>(random_(span), 0, span) : 0;
  return Duration{MIN.count() + drawn};
}

void Backoff::connection_ended(Duration lasted) {
  if (lasted >= HEALTHY) attempt_ = 0;
}

Backoff::Random system_random() {
  // Shared, because copies of the returned function must continue one sequence.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return
      [engine](std::int64_t bound) { return std::uniform_int_distribution<std::int64_t>(0, bound)(*engine); };
}

}  // namespace veskar::overlay::clan
