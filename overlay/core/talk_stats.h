// TalkStats: who talked how long, per day and channel, kept in "talk_stats.json" beside the settings.
// Interface thread only (feed, channels, ranking, reset, save); no lock. The clock and "today" are
// injected so the day logic can be tested without waiting for midnight.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/period.h"

namespace veskar::overlay {

// "today", "week", "all"; nullopt for any other text.
std::optional<Period> parse_period(std::string_view text);
const char *period_name(Period period);

class TalkStats {
 public:
  using Seconds = double;
  using Totals = std::map<std::string, std::map<std::string, Seconds>>;  // channel -> name -> seconds
  using Monotonic = std::function<std::chrono::steady_clock::time_point()>;
  using Today = std::function<std::chrono::sys_days()>;

  static constexpr Seconds MAX_STEP_S = 0.5;
  static constexpr int WEEK_DAYS = 7;
  static constexpr int KEEP_DAYS = 35;
  static constexpr const char *FILE = "talk_stats.json";
  static constexpr int STATS_SAVE_MS = 30000;

  // folder: the settings folder. Loads the file at once.
  explicit TalkStats(std::filesystem::path folder, Monotonic monotonic = std::chrono::steady_clock::now,
                     Today today = local_today);

  // talking: name -> channel name of everyone talking now. Adds at most MAX_STEP_S to each.
  void feed(const std::map<std::string, std::string> &talking);
  std::vector<std::pair<std::string, Seconds>> channels(Period period) const;
  std::vector<std::pair<std::string, Seconds>> ranking(Period period,
                                                       const std::optional<std::string> &channel) const;
  void reset(Period period);
  // Writes the totals when they changed; returns false when the write failed (they stay dirty).
  bool save();
  bool dirty() const { return dirty_; }

  // "m:ss" below an hour, "h:mm:ss" from an hour on.
  static std::string clock(Seconds seconds);
  static std::chrono::sys_days local_today();
  static std::string day_text(std::chrono::sys_days day);

  const std::map<std::string, Totals> &days() const { return days_; }
  const Totals &older() const { return older_; }
  const std::filesystem::path &file() const { return file_; }

 private:
  // Reads the file; one that is not a JSON object is renamed to FILE + ".bad-<UTC time>", with a log
  // line, and the totals start empty.
  void load();
  void keep_aside();
  void fold_old_days();
  std::vector<const Totals *> buckets(Period period) const;

  std::filesystem::path file_;
  Monotonic monotonic_;
  Today today_;
  std::map<std::string, Totals> days_;  // "YYYY-MM-DD" -> totals
  Totals older_;
  std::chrono::steady_clock::time_point last_;
  bool dirty_ = false;
};

}  // namespace veskar::overlay
