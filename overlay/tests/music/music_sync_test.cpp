// The portable half of the shared music: the hub clock estimate, the step that keeps a player on the
// channel's timeline, and the panel's volume.
#include <gtest/gtest.h>

#include <cmath>

#include "core/music/hub_clock.h"
#include "core/music/music_volume.h"
#include "core/music/track_sync.h"

namespace veskar::overlay::music {
namespace {

TEST(MusicClock, TheLeastDelayedRoundTripDecides) {
  HubClock clock;
  EXPECT_FALSE(clock.ready());
  // The hub runs 5000 ms ahead. Answers delayed on the way back skew their samples; the quick one is
  // nearly exact.
  clock.add_sample(1000, 6000 + 10, 1300);   // 300 ms round trip, stamped early: offset 4860
  clock.add_sample(2000, 7000 + 4, 2010);    // 10 ms: offset 4999
  clock.add_sample(3000, 8000 + 150, 3400);  // 400 ms: offset 4950
  ASSERT_TRUE(clock.ready());
  EXPECT_NEAR(clock.to_hub(10000), 15000, 5);
  EXPECT_EQ(clock.to_local(clock.to_hub(12345)), 12345);
  EXPECT_EQ(clock.best_round_trip_ms(), 10);
  clock.add_sample(5000, 0, 4000);  // an answer before its question: ignored
  EXPECT_NEAR(clock.to_hub(10000), 15000, 5);
}

TEST(MusicClock, OldSamplesGiveWayToNewOnes) {
  HubClock clock;
  clock.add_sample(0, 5000, 2);  // a quick sample of a clock that then moves
  for (int i = 1; i <= static_cast<int>(HubClock::KEPT_SAMPLES); ++i)
    clock.add_sample(i * 1000, i * 1000 + 7000 + 20, i * 1000 + 40);
  EXPECT_NEAR(clock.to_hub(0), 7000, 5);
}

TEST(MusicSync, NextStepFollowsTheSharedTimeline) {
  const NowPlaying playing{"a", "u", 10000, std::nullopt, 60000};
  NowPlaying paused = playing;
  paused.paused_at_ms = 4000;
  const PlayerState idle{};
  const PlayerState on_a{"a", true, 20000};
  struct Case {
    const char *what;
    std::optional<NowPlaying> now;
    bool in_channel;
    PlayerState player;
    std::int64_t hub_now;
    Step expected;
  };
  const Case cases[] = {
      {"a new track starts at the shared position", playing, true, idle, 30000, {Action::load, 20000, true}},
      {"joining mid-track",
       playing,
       true,
       PlayerState{"old", true, 1000},
       45000,
       {Action::load, 35000, true}},
      {"a paused track loads held", paused, true, idle, 30000, {Action::load, 4000, false}},
      {"in step", playing, true, on_a, 30000, {}},
      {"within the drift limit", playing, true, PlayerState{"a", true, 20000 + DRIFT_LIMIT_MS}, 30000, {}},
      {"behind by more", playing, true, PlayerState{"a", true, 19000}, 30000, {Action::seek, 20000}},
      {"ahead by more", playing, true, PlayerState{"a", true, 20300}, 30000, {Action::seek, 20000}},
      {"position not known yet", playing, true, PlayerState{"a", true, std::nullopt}, 30000, {}},
      {"paused by an officer", paused, true, on_a, 30000, {Action::pause, 4000}},
      {"held where it should be", paused, true, PlayerState{"a", false, 4100}, 30000, {}},
      {"held far away", paused, true, PlayerState{"a", false, 9000}, 30000, {Action::seek, 4000}},
      {"played on after a pause",
       playing,
       true,
       PlayerState{"a", false, 4000},
       30000,
       {Action::resume, 20000}},
      {"left the channel", playing, false, on_a, 30000, {Action::stop}},
      {"left the channel, nothing loaded", playing, false, idle, 30000, {}},
      {"queue emptied", std::nullopt, true, on_a, 30000, {Action::stop}},
      {"past the track's end", playing, true, on_a, 10000 + 60000, {Action::stop}},
      {"before its start", playing, true, idle, 9000, {Action::load, 0, true}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(next_step(c.now, c.in_channel, c.player, c.hub_now), c.expected) << c.what;
}

TEST(MusicVolumeTest, MuteRemembersTheLevelAndTheCurveIsCubic) {
  MusicVolume v;
  v.set(70);
  v.toggle_mute();
  EXPECT_TRUE(v.muted());
  EXPECT_EQ(v.before_mute, 70);
  v.toggle_mute();
  EXPECT_EQ(v.volume, 70);
  MusicVolume fresh{0, 0};
  fresh.toggle_mute();
  EXPECT_EQ(fresh.volume, VOLUME_AFTER_EMPTY_MUTE);
  v.set(250);
  EXPECT_EQ(v.volume, 100);
  v.set(-3);
  EXPECT_EQ(v.volume, 0);
  EXPECT_EQ(gain_of(0), 0);
  EXPECT_DOUBLE_EQ(gain_of(100), 1);
  EXPECT_NEAR(20 * std::log10(gain_of(50)), -18.06, 0.01);
}

}  // namespace
}  // namespace veskar::overlay::music
