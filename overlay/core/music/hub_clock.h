// An estimate of the clan service's clock, from timed round trips over the overlay's connection: the
// sample with the shortest round trip among the recent ones decides, since its answer was the least
// delayed. Plain value, owned by one thread (the music session's).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace veskar::overlay::music {

class HubClock {
 public:
  // Samples kept; older ones go, so a clock that drifts or a route that changes is followed.
  static constexpr std::size_t KEPT_SAMPLES = 16;

  // One round trip: the local time a ping left, the hub's time in its answer, the local time the answer
  // arrived (milliseconds of a steady local clock and of the hub's clock). A sample whose answer came
  // back before it left is ignored.
  void add_sample(std::int64_t sent_local_ms, std::int64_t hub_ms, std::int64_t received_local_ms);

  bool ready() const { return offset_.has_value(); }
  // The hub's time at a local time; needs ready().
  std::int64_t to_hub(std::int64_t local_ms) const { return local_ms + offset_.value_or(0); }
  std::int64_t to_local(std::int64_t hub_ms) const { return hub_ms - offset_.value_or(0); }
  // The round trip of the sample in use: half of it bounds the estimate's error.
  std::optional<std::int64_t> best_round_trip_ms() const;

 private:
  struct Sample {
    std::int64_t offset;  // hub minus local at the round trip's middle
    std::int64_t round_trip;
  };
  std::deque<Sample> samples_;
  std::optional<std::int64_t> offset_;
};

}  // namespace veskar::overlay::music
