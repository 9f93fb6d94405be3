// Backoff: when the clan link tries its next connection after a failure. Exponential from 1 s to 60 s
// with "full jitter" (a uniform draw below the current ceiling, never under 1 s), so a hub restart is
// not met by every overlay of the clan in the same second. A connection that stayed up for HEALTHY
// starts the sequence again. Plain value, owned by one thread; the random source is injected.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace veskar::overlay::clan {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration MIN{1000};
  static constexpr Duration MAX{60000};
  static constexpr Duration HEALTHY{30000};
  // Returns a number uniformly in [0, bound] for bound >= 0.
  using Random = std::function<std::int64_t(std::int64_t bound)>;

  explicit Backoff(Random random);

  // The wait before the next attempt, after a failed attempt or a lost connection.
  Duration next_delay();
  // A connection was open for `lasted`: long enough, and the next failure starts at 1 s again.
  void connection_ended(Duration lasted);
  void reset() { attempt_ = 0; }
  int attempt() const { return attempt_; }

 private:
  Random random_;
  int attempt_ = 0;
};

// A Random from std::random_device, for the program.
Backoff::Random system_random();

}  // namespace veskar::overlay::clan
