// The rhythm both Linux window loops keep: while the window is shown, a tick every KEEP_ON_TOP_MS (the
// stacking check and the frontend's tick), each pump's wait cut short to meet it; and pumping until a
// time, a lost connection or stop(). The loop's thread only.
#pragma once

#include <algorithm>
#include <chrono>

#include "ui/core/stacking.h"

namespace veskar::overlay::ui {

class PumpRhythm {
 public:
  using Clock = std::chrono::steady_clock;

  // The window was shown: its first tick is one period away.
  void shown() { next_tick_ = Clock::now() + PERIOD; }

  // How long a pump may wait for events: max_wait, less when a shown window's tick comes sooner.
  std::chrono::milliseconds wait(bool shown, std::chrono::milliseconds max_wait) const {
    if (!shown) return max_wait;
    const auto until_tick = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick_ - Clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(max_wait, until_tick));
  }

  // True when a shown window's tick is due; the next one is then due a period later (or now, when the
  // loop fell behind by more than that).
  bool tick_due(bool shown) {
    if (!shown || Clock::now() < next_tick_) return false;
    next_tick_ = std::max(next_tick_ + PERIOD, Clock::now());
    return true;
  }

  // Calls pump(longest wait) until `until`, a pump that says the connection is gone, or stop().
  template <class Pump>
  void run_until(Clock::time_point until, Pump &&pump) {
    stop_ = false;
    while (!stop_) {
      const auto now = Clock::now();
      if (now >= until) break;
      if (!pump(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                std::chrono::milliseconds(1)))
        break;
    }
  }
  void stop() { stop_ = true; }

 private:
  static constexpr std::chrono::milliseconds PERIOD{KEEP_ON_TOP_MS};
  Clock::time_point next_tick_ = Clock::now();
  bool stop_ = false;
};

}  // namespace veskar::overlay::ui
