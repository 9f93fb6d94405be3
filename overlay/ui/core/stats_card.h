// The talk-time card: who talked how long today, this week or ever, in all channels or in one, with a
// reset that asks for a second click. Plain data the frontend fills from the statistics, painting and
// hit tests; user interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/period.h"
#include "core/talk_stats.h"
#include "ui/core/canvas.h"

namespace veskar::overlay::ui {

// The name a channel without a name goes by in the card, in the language in use.
std::string no_channel_text();

struct StatsLine {
  std::string name;
  std::string time;  // as the card shows it ("m:ss" or "h:mm:ss")
  double seconds = 0;
  friend bool operator==(const StatsLine &, const StatsLine &) = default;
};

struct StatsCard {
  Period period = Period::today;
  std::vector<StatsLine> channels;     // the period's channels, busiest first
  std::optional<std::string> channel;  // the one shown; nullopt: all channels
  std::vector<StatsLine> ranking;      // longest talker first
  bool reset_armed = false;            // the reset button was clicked once and asks to be clicked again
  std::int64_t armed_at_ms = 0;        // when it was
  friend bool operator==(const StatsCard &, const StatsCard &) = default;
};

inline constexpr float STATS_W = 240;          // as wide as the notice and the music panel
inline constexpr std::size_t STATS_ROWS = 10;  // talkers listed at most

enum class StatsPart { none, today, week, all, channel_prev, channel_next, reset, close };

// Refills the card's figures from the statistics for its period and channel; a channel the period no
// longer holds goes back to all channels.
void fill_stats(StatsCard &card, const TalkStats &stats);

float stats_height(const StatsCard &card);
void paint_stats(Canvas &c, const RectF &at, const StatsCard &card, const Look &look);
StatsPart stats_part_at(const RectF &at, const StatsCard &card, float x, float y);

inline constexpr std::int64_t STATS_RESET_ARM_MS = 3000;

enum class StatsAction { none, refill, reset, close };

// What a click on `part` at now_ms does to the card: a tab picks the period (and disarms the reset), an
// arrow steps the channel, the reset button arms itself and, clicked again within STATS_RESET_ARM_MS,
// asks the caller to reset the period (reset). refill: fetch the figures again.
StatsAction click_stats(StatsCard &card, StatsPart part, std::int64_t now_ms);
// Disarms a reset not confirmed in time; true when it did.
bool expire_reset(StatsCard &card, std::int64_t now_ms);

// The channel after (step 1) or before (step -1) the one shown, through "all channels" at both ends.
std::optional<std::string> step_channel(const StatsCard &card, int step);

}  // namespace veskar::overlay::ui
