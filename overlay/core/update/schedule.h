// When the application asks its update source: once at start, then every 6 hours, and at once when the
// player asks ("Check for updates"). Plain value type, no clock of its own; the update thread owns it.
#pragma once

#include <chrono>

namespace veskar::overlay::update {

class UpdateSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours INTERVAL{6};

  // The first check is due at `start`.
  explicit UpdateSchedule(Clock::time_point start) : next_(start) {}

  Clock::time_point next() const { return next_; }
  bool due(Clock::time_point now) const { return now >= next_; }
  // A check asked for now; the next regular one still follows INTERVAL after it ran.
  void request(Clock::time_point now) { next_ = now; }
  // A check ran (whatever its outcome) at `now`.
  void ran(Clock::time_point now) { next_ = now + INTERVAL; }

 private:
  Clock::time_point next_;
};

}  // namespace veskar::overlay::update
