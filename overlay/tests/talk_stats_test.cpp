/*
 * Drives TalkStats with a clock and a date that move only when a test moves them. Feeds build up
 * seconds per channel and name, which the rankings and channel totals read back by period. Saving
 * writes them to a temporary folder, and a new TalkStats on the same folder loads them again,
 * which is how the tests cross days and restarts. The later tests cover resets, older or
 * unparsable files and the clock text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/talk_stats.h"
#include "test_dirs.h"

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;

// The two callbacks capture this, so the Clock must outlive each TalkStats it makes and must not
// be moved meanwhile. In return, a change to now or today reaches an instance that already exists.
struct Clock {
  std::chrono::steady_clock::time_point now{};
  std::chrono::sys_days today = std::chrono::sys_days{std::chrono::year{2026} / 10 / 5};
  TalkStats make(const std::filesystem::path &dir) {
    return TalkStats(
        dir, [this] { return now; }, [this] { return today; });
  }
};

// Feeds `name` talking in `channel` for `seconds`, in the 0.1 s steps of the snapshots.
void talk(TalkStats &stats, Clock &clock, const std::string &name, const std::string &channel,
          double seconds) {
  // Adding 0.5 rounds to the nearest whole step, so a product just below a whole number loses
  // none: 0.8 s gives 8 feeds. The clock moves before each feed because a feed credits the time
  // since the previous one to the names it is given.
  for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) {
    clock.now += 100ms;
    stats.feed({{name, channel}});
  }
}

// The first feed comes with the clock unmoved and adds nothing, so the 0.5 s is all that remains
// of the 3 s gap. A stall between snapshots therefore cannot count as long talking.
TEST(TalkStats, AFeedAddsAtMostHalfASecond) {
  test::TempDir dir;
  Clock clock;
  auto stats = clock.make(dir.path());
  stats.feed({{"Ann", "Lobby"}});  // the construction time is the first mark
  clock.now += 3s;
  stats.feed({{"Ann", "Lobby"}});
  ASSERT_EQ(stats.channels(Period::all).size(), 1u);
  EXPECT_DOUBLE_EQ(stats.channels(Period::all)[0].second, 0.5);
}

TEST(TalkStats, RankingLeavesOutClicksButChannelsCountThem) {
  test::TempDir dir;
  Clock clock;
  auto stats = clock.make(dir.path());
  talk(stats, clock, "Ann", "Lobby", 0.8);
  talk(stats, clock, "Bo", "Lobby", 2.0);
  talk(stats, clock, "Cy", "Raid", 5.0);
  talk(stats, clock, "Bo", "Raid", 1.5);

  // Without a channel, a person's seconds are summed over all channels: Bo has 2.0 in Lobby and
  // 1.5 in Raid, 3.5 in all, behind Cy's 5.0. Ann's 0.8 s is too short to be ranked.
  EXPECT_EQ(stats.ranking(Period::today, std::nullopt).size(), 2u);
  auto all = stats.ranking(Period::today, std::nullopt);
  EXPECT_EQ(all[0].first, "Cy");
  EXPECT_EQ(all[1].first, "Bo");
  EXPECT_NEAR(all[1].second, 3.5, 1e-6);
  // With a channel given, only the seconds spoken there count, so Bo is ranked by 2.0 here.
  auto lobby = stats.ranking(Period::today, std::string("Lobby"));
  ASSERT_EQ(lobby.size(), 1u);
  EXPECT_EQ(lobby[0].first, "Bo");

  auto ch = stats.channels(Period::today);
  ASSERT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch[0].first, "Raid");
  EXPECT_NEAR(ch[0].second, 6.5, 1e-6);
  EXPECT_NEAR(ch[1].second, 2.8, 1e-6) << "Ann's 0.8 s count for the channel";
}

// Each block builds a new TalkStats on the same folder, so what it sees of earlier blocks has gone
// through the file. The week is today and the six days before it: talk from 5 October still counts
// on the 11th and no longer on the 12th, while the total over all time keeps it.
TEST(TalkStats, PeriodsFoldingAndTheFileAcrossDays) {
  test::TempDir dir;
  Clock clock;
  const auto first_day = clock.today;
  {
    auto stats = clock.make(dir.path());
    talk(stats, clock, "Ann", "Lobby", 10);
    ASSERT_TRUE(stats.save());
  }
  clock.today = first_day + days{6};  // the week still covers the first day
  {
    auto stats = clock.make(dir.path());
    EXPECT_EQ(stats.ranking(Period::week, std::nullopt).size(), 1u);
    EXPECT_TRUE(stats.ranking(Period::today, std::nullopt).empty());
  }
  clock.today = first_day + days{7};
  {
    auto stats = clock.make(dir.path());
    EXPECT_TRUE(stats.ranking(Period::week, std::nullopt).empty());
    EXPECT_EQ(stats.ranking(Period::all, std::nullopt).size(), 1u);
  }
  // After 36 days the first day has lost its own entry and its seconds have moved to older, still
  // split by channel and name. Ann's 10 s therefore still lead the ranking over all time, but the
  // week holds Bo alone.
  clock.today = first_day + days{36};
  {
    auto stats = clock.make(dir.path());
    talk(stats, clock, "Bo", "Raid", 2);
    ASSERT_TRUE(stats.save());
    EXPECT_EQ(stats.days().count(TalkStats::day_text(first_day)), 0u);
    ASSERT_EQ(stats.older().count("Lobby"), 1u);
    EXPECT_NEAR(stats.older().at("Lobby").at("Ann"), 10.0, 1e-6);
    auto all = stats.ranking(Period::all, std::nullopt);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, "Ann");
    EXPECT_EQ(stats.ranking(Period::week, std::nullopt).size(), 1u);
  }
  // Written as the documented object, names outside ASCII as they are.
  {
    auto stats = clock.make(dir.path());
    talk(stats, clock, "Zoë", "Raid", 1);
    ASSERT_TRUE(stats.save());
    const std::string text = test::read_text(stats.file());
    EXPECT_NE(text.find("Zo\xC3\xAB"), std::string::npos);
    auto doc = nlohmann::json::parse(text);
    EXPECT_TRUE(doc.at("days").is_object());
    EXPECT_TRUE(doc.at("older").at("Lobby").is_object());
    EXPECT_FALSE(std::filesystem::exists(stats.file().string() + ".tmp"));
  }
}

TEST(TalkStats, ResetForgetsOnlyThePeriod) {
  test::TempDir dir;
  Clock clock;
  auto stats = clock.make(dir.path());
  talk(stats, clock, "Ann", "Lobby", 3);
  // The date changes under a living instance, so Bo's seconds must land on the new day without a
  // reload. Otherwise the reset of today would take Ann's along.
  clock.today += days{3};
  talk(stats, clock, "Bo", "Lobby", 3);
  stats.reset(Period::today);
  auto left = stats.ranking(Period::all, std::nullopt);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, "Ann");
  EXPECT_FALSE(stats.dirty()) << "reset saves";
  stats.reset(Period::all);
  EXPECT_TRUE(stats.ranking(Period::all, std::nullopt).empty());
}

// A day may hold numbers directly under names, without a channel; these go to the channel with the
// empty name. "Ann":12.5 is thus found under "", while "Lobby", being an object, is read as a
// channel. Entries that are no numbers are dropped one by one and their neighbours stay.
TEST(TalkStats, LoadsTheFirstVersionsDaysAndDropsNonNumbers) {
  test::TempDir dir;
  test::write_text(
      dir.path() / TalkStats::FILE,
      R"({"days":{"2026-10-05":{"Ann":12.5,"Bo":"x","Lobby":{"Cy":4,"Di":null}}},"older":{"Raid":{"Ed":7,"Fy":[1]}}})");
  Clock clock;
  auto stats = clock.make(dir.path());
  const auto &day = stats.days().at("2026-10-05");
  EXPECT_DOUBLE_EQ(day.at("").at("Ann"), 12.5);
  EXPECT_EQ(day.at("").count("Bo"), 0u);
  EXPECT_DOUBLE_EQ(day.at("Lobby").at("Cy"), 4);
  EXPECT_EQ(day.at("Lobby").count("Di"), 0u);
  EXPECT_EQ(stats.older().at("Raid").size(), 1u);

  // Unparsable files give empty totals (the file is kept aside, below), and nothing is written while
  // nothing changed.
  test::write_text(dir.path() / TalkStats::FILE, "{not json");
  auto empty = clock.make(dir.path());
  EXPECT_TRUE(empty.days().empty());
  // With nothing changed, save still reports success, and the check below shows that it created no
  // file.
  EXPECT_TRUE(empty.save());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / TalkStats::FILE));
}

TEST(TalkStats, AFileThatCannotBeParsedIsKeptAside) {
  // Three ways to be unreadable: JSON cut off in the middle, valid JSON that is no object, and
  // bytes that are not UTF-8.
  for (const char *text : {"{\"days\": {\"2026-10-05\": {\"Lobby\": {\"Ann\": 12", "[1, 2]", "\xff\xfe"}) {
    SCOPED_TRACE(text);
    test::TempDir dir;
    const auto folder = dir.path() / "config";
    test::write_text(folder / "debug", "");
    Logger logger(dir.path(), [] { return std::string("12:00:00"); });
    // Set before the TalkStats is made, because the message checked at the end is logged while the
    // file is loaded.
    set_global_logger(&logger);
    test::write_text(folder / TalkStats::FILE, text);
    Clock clock;
    auto stats = clock.make(folder);
    EXPECT_TRUE(stats.days().empty());
    talk(stats, clock, "Bo", "Raid", 2);
    ASSERT_TRUE(stats.save());
    // The global holds a plain pointer to the local logger, so it is cleared before that goes out
    // of scope.
    set_global_logger(nullptr);

    std::vector<std::string> aside;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      if (name.rfind("talk_stats.json.bad-", 0) == 0) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u) << "the unreadable file is kept, not replaced";
    // Only the length is compared, since the digits of the time stamp differ from run to run.
    EXPECT_EQ(aside[0].size(), std::string("talk_stats.json.bad-20261005-120000").size()) << aside[0];
    EXPECT_EQ(test::read_text(folder / aside[0]), text);
    // The new file holds one day, Bo's; nothing of the unreadable text was carried over.
    EXPECT_EQ(nlohmann::json::parse(test::read_text(stats.file())).at("days").size(), 1u);
    EXPECT_NE(test::read_text(logger.log_file()).find("talk stats file unreadable, kept as " + aside[0]),
              std::string::npos);
  }
}

// Fractions are cut off, not rounded, so 59.9 shows 0:59. Hours appear from 3600 s on, and only
// then are the minutes padded to two digits: 36061 s is 10:01:01.
TEST(TalkStats, ClockText) {
  const std::pair<double, const char *> cases[] = {
      {0, "0:00"}, {5, "0:05"}, {59.9, "0:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {36000 + 61, "10:01:01"},
  };
  for (const auto &[s, text] : cases) EXPECT_EQ(TalkStats::clock(s), text) << s;
}

}  // namespace
}  // namespace veskar::overlay
