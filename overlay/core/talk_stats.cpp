/*
 * Adds up talking time per day, channel and name in memory and keeps it in one JSON file. feed()
 * turns the time since its previous call into seconds for the current day; channels() and
 * ranking() sum the day maps that buckets() picks for a period. save() first folds days past the
 * keep limit into one undated total, then replaces the file through a temporary one. dirty_ ties
 * these together: feed() and reset() set it, and only a completed write clears it.
 */
#include "core/talk_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "core/platform.h"

namespace veskar::overlay {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Each period's name, written and read from this one list.
constexpr std::pair<Period, const char *> PERIOD_NAMES[] = {
    {Period::today, "today"},
    {Period::week, "week"},
    {Period::all, "all"},
};
}  // namespace

std::optional<Period> parse_period(std::string_view text) {
  for (const auto &[period, name] : PERIOD_NAMES)
    if (text == name) return period;
  return std::nullopt;
}

const char *period_name(Period period) {
  for (const auto &[known, name] : PERIOD_NAMES)
    if (known == period) return name;
  return "all";
}

TalkStats::TalkStats(fs::path folder, Monotonic monotonic, Today today)
    : file_(std::move(folder) / FILE), monotonic_(std::move(monotonic)), today_(std::move(today)) {
  // The first feed() measures from here, so time before construction is not credited.
  last_ = monotonic_();
  load();
}

std::chrono::sys_days TalkStats::local_today() {
  const auto tm = local_tm(std::time(nullptr));
  if (!tm) return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return std::chrono::sys_days{std::chrono::year{tm->tm_year + 1900} / (tm->tm_mon + 1) / tm->tm_mday};
}

// Zero padding makes text order equal date order, which the cutoffs and range lookups on the days_
// keys rely on.
std::string TalkStats::day_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// The elapsed time is capped, so a long gap between calls credits little: 0.1 s since the last
// call adds 0.1 s to each talker, ten minutes add 0.5 s. The whole step goes to the day of the
// call.
void TalkStats::feed(const std::map<std::string, std::string> &talking) {
  const auto now = monotonic_();
  const Seconds step = std::min(std::chrono::duration<Seconds>(now - last_).count(), MAX_STEP_S);
  // Moved on even when nobody talks, or the silence would be credited to the next talker.
  last_ = now;
  Totals &today = days_[day_text(today_())];
  if (step > 0)
    for (const auto &[name, channel] : talking) today[channel][name] += step;
  dirty_ = true;
}

// The pointers lead into days_ and older_, so they must be used before those maps change. A today
// without an entry gives an empty list.
std::vector<const TalkStats::Totals *> TalkStats::buckets(Period period) const {
  std::vector<const Totals *> out;
  const auto today = today_();
  switch (period) {
    case Period::today:
      if (auto it = days_.find(day_text(today)); it != days_.end()) out.push_back(&it->second);
      break;
    case Period::week: {
      // Today and the six days before it.
      const std::string cutoff = day_text(today - std::chrono::days{WEEK_DAYS - 1});
      // On the 10th of a month the cutoff is the 4th, which makes seven days with today.
      for (auto it = days_.lower_bound(cutoff); it != days_.end(); ++it) out.push_back(&it->second);
      break;
    }
    case Period::all:
      for (const auto &[day, totals] : days_) out.push_back(&totals);
      // Folded days have lost their date, so only this period can count them.
      out.push_back(&older_);
      break;
  }
  return out;
}

namespace {
std::vector<std::pair<std::string, TalkStats::Seconds>> sorted(
    std::map<std::string, TalkStats::Seconds> sums) {
  std::vector<std::pair<std::string, TalkStats::Seconds>> out(sums.begin(), sums.end());
  // The map hands over its entries by name, and the stable sort keeps that order among equal
  // times.
  std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
  return out;
}
}  // namespace

std::vector<std::pair<std::string, TalkStats::Seconds>> TalkStats::channels(Period period) const {
  std::map<std::string, Seconds> sums;
  for (const Totals *bucket : buckets(period))
    for (const auto &[channel, names] : *bucket)
      for (const auto &[name, secs] : names) sums[channel] += secs;
  return sorted(std::move(sums));
}

std::vector<std::pair<std::string, TalkStats::Seconds>> TalkStats::ranking(
    Period period, const std::optional<std::string> &channel) const {
  // Summed over the buckets before the cut below: 0.6 s on each of two days is 1.2 s and stays in.
  // Without a channel, a name's time in every channel is added up.
  std::map<std::string, Seconds> sums;
  for (const Totals *bucket : buckets(period))
    for (const auto &[ch, names] : *bucket)
      if (!channel || ch == *channel)
        for (const auto &[name, secs] : names) sums[name] += secs;
  // Under a second is a push-to-talk click, not talking.
  std::erase_if(sums, [](const auto &kv) { return kv.second < 1.0; });
  return sorted(std::move(sums));
}

// Uses the same cutoffs as buckets(), and today and week leave older_ alone. The write follows at
// once; if it fails, dirty_ stays set and a later save() tries again.
void TalkStats::reset(Period period) {
  const auto today = today_();
  switch (period) {
    case Period::today:
      days_.erase(day_text(today));
      break;
    case Period::week:
      days_.erase(days_.lower_bound(day_text(today - std::chrono::days{WEEK_DAYS - 1})), days_.end());
      break;
    case Period::all:
      days_.clear();
      older_.clear();
      break;
  }
  dirty_ = true;
  save();
}

// Moves seconds without changing the all-time sums. The day exactly KEEP_DAYS back stays and the
// one before it is folded; the limit is well above WEEK_DAYS, so the current week keeps its single
// days.
void TalkStats::fold_old_days() {
  const std::string cutoff = day_text(today_() - std::chrono::days{KEEP_DAYS});
  for (auto it = days_.begin(); it != days_.end() && it->first < cutoff;) {
    for (const auto &[channel, names] : it->second)
      for (const auto &[name, secs] : names) older_[channel][name] += secs;
    it = days_.erase(it);
  }
}

bool TalkStats::save() {
  if (!dirty_) return true;
  fold_old_days();
  json days = json::object();
  for (const auto &[day, totals] : days_) days[day] = totals;
  const json doc = {{"days", std::move(days)}, {"older", older_}};
  std::string text;
  try {
    // Names may hold bytes that are not valid UTF-8; this handler writes a replacement character
    // where the default one would throw.
    text = doc.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
  } catch (const std::exception &e) {
    log_line(std::string("talk stats save failed: ") + e.what());
    return false;
  }
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  fs::path tmp = file_;
  tmp += ".tmp";
  {
    // The block closes the stream before the file is flushed and renamed; Windows can refuse to
    // rename an open file.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(tmp, ec);
      log_line("talk stats save failed: cannot write " + path_utf8(tmp));
      return false;
    }
  }
  // On the disk before the rename, or a crash right after it can leave an empty file in its place.
  Result<void> saved = flush_file(tmp);
  if (saved) saved = replace_file(tmp, file_);
  if (!saved) {
    fs::remove(tmp, ec);
    log_line("talk stats save failed: " + saved.error().text);
    return false;
  }
  // Cleared last, so each failure above leaves the totals due for the next save().
  dirty_ = false;
  return true;
}

namespace {
void read_names(const json &names, std::map<std::string, TalkStats::Seconds> &out) {
  for (const auto &[name, secs] : names.items())
    if (secs.is_number()) out[name] += secs.get<double>();
}
void read_totals(const json &obj, TalkStats::Totals &out) {
  for (const auto &[channel, names] : obj.items())
    if (names.is_object()) read_names(names, out[channel]);
}
}  // namespace

void TalkStats::keep_aside() {
  // The next save would replace the file and every total in it: keep it for the user to recover.
  char stamp[32] = {};
  // UTC, as the settings file's: the stamp only has to be unique and sortable, not local.
  if (auto tm = utc_tm(std::time(nullptr))) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &*tm);
  fs::path aside = file_;
  aside += std::string(".bad-") + stamp;
  if (Result<void> kept = replace_file(file_, aside); kept) {
    log_line("talk stats file unreadable, kept as " + path_utf8(aside.filename()));
  } else {
    log_line("talk stats file unreadable, could not keep it: " + kept.error().text);
  }
}

void TalkStats::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream buf;
  buf << in.rdbuf();
  // Closed first, because keep_aside() may rename the file.
  in.close();
  const json doc = json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    keep_aside();
    return;
  }
  if (auto d = doc.find("days"); d != doc.end() && d->is_object()) {
    for (const auto &[day, value] : d->items()) {
      if (!value.is_object()) continue;
      Totals totals;
      for (const auto &[key, inner] : value.items()) {
        if (inner.is_object())
          read_names(inner, totals[key]);
        else if (inner.is_number())  // the first version: {name: seconds}, no channel
          totals[""][key] += inner.get<double>();
      }
      // read_names() skips values that are not numbers, but totals[key] has made the channel by
      // then, so one can be left empty.
      std::erase_if(totals, [](const auto &kv) { return kv.second.empty(); });
      days_[day] = std::move(totals);
    }
  }
  if (auto o = doc.find("older"); o != doc.end() && o->is_object()) read_totals(*o, older_);
  std::erase_if(older_, [](const auto &kv) { return kv.second.empty(); });
}

// Fractions are cut off, and anything not above zero gives "0:00". 59.9 is "0:59"; 3725.9 is
// floored to 3725, which is 1 h, 2 min and 5 s, so "1:02:05".
std::string TalkStats::clock(Seconds seconds) {
  const long long total = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  const long long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  char buf[48];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
  return buf;
}

}  // namespace veskar::overlay
