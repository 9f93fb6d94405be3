// The Linux music player against real parts: GStreamer fetching a track over HTTP from a loopback
// server that wants the device token and serves byte ranges, playing into a PulseAudio server of the
// test's own with a null sink, whose monitor the test records to measure what a player would hear.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "audio_rig_posix.h"
#include "core/music/music_player.h"
#include "core/music/music_volume.h"
#include "core/music/track_sync.h"
#include "veskar/test_support.h"

namespace veskar::overlay::music {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rig::follow;
using rig::now_ms;
using rig::TOKEN;

// One audio rig for the whole suite.
class MusicPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig_ = new rig::SuiteRig;
    const auto tracks = [](const std::string &tracks) {
      // A 40 s tone at half scale (an RMS of -9 dBFS) and a file that is no audio at all.
      return rig::run("sox -n -r 48000 -c 2 '" + tracks + "/tone.wav' synth 40 sine 440 vol 0.5") &&
             rig::run("printf 'not audio at all\\n' > '" + tracks + "/notes.wav'");
    };
    ASSERT_TRUE(rig_->start("music", tracks, TRACK_SERVER)) << rig_->error();
    base_url_ = new std::string(rig_->base_url());
  }
  static void TearDownTestSuite() {
    delete rig_;
    delete base_url_;
  }

  static std::unique_ptr<MusicPlayer> player() {
    std::string error;
    auto p = make_music_player(&error);
    EXPECT_TRUE(p) << error;
    return p;
  }
  static double level_db() { return rig::AudioRig::level_db(); }

  static inline rig::SuiteRig *rig_ = nullptr;
  static inline std::string *base_url_ = nullptr;
};

TEST_F(MusicPlayback, StartsAtTheSharedPositionAndALateJoinerPlaysInStep) {
  // The track started 12 s ago on the shared clock (here the local one: the clock estimate has its own test).
  NowPlaying now{"t1", *base_url_ + "tone.wav", now_ms() - 12000, std::nullopt, 40000};
  auto first = player();
  auto second = player();
  ASSERT_TRUE(first && second);
  PlayerState a, b;
  follow(*first, now, true, a);
  ASSERT_TRUE(testing::eventually([&] { return first->playing() && first->position_ms(); }, 15s))
      << first->error();
  std::this_thread::sleep_for(1500ms);
  follow(*second, now, true, b);  // joins the channel mid-track
  ASSERT_TRUE(testing::eventually([&] { return second->playing() && second->position_ms(); }, 15s))
      << second->error();
  // Once settled (the session checks about once a second), both sit on the shared position.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(1000ms);
    follow(*first, now, true, a);
    follow(*second, now, true, b);
  }
  std::this_thread::sleep_for(800ms);
  const std::int64_t shared = now.position_at(now_ms());
  const auto pa = first->position_ms(), pb = second->position_ms();
  ASSERT_TRUE(pa && pb);
  EXPECT_GT(shared, 16000);
  // A drift below the seek limit is left alone (a seek is heard), so that limit is what holds here, plus
  // the moment between the readings; the sync figures themselves are bench_music_sync's.
  constexpr std::int64_t BOUND = DRIFT_LIMIT_MS + 50;
  EXPECT_LE(std::llabs(*pa - shared), BOUND) << "first " << *pa << " shared " << shared;
  EXPECT_LE(std::llabs(*pb - shared), BOUND) << "second " << *pb << " shared " << shared;
  EXPECT_LE(std::llabs(*pa - *pb), BOUND);
}

TEST_F(MusicPlayback, VolumeMuteAndLeavingTheChannelChangeWhatIsHeard) {
  NowPlaying now{"t1", *base_url_ + "tone.wav", now_ms(), std::nullopt, 40000};
  auto p = player();
  ASSERT_TRUE(p);
  PlayerState st;
  MusicVolume volume;
  volume.set(100);
  p->set_gain(gain_of(volume.volume));
  follow(*p, now, true, st);
  ASSERT_TRUE(testing::eventually([&] { return p->playing() && p->position_ms(); }, 15s)) << p->error();

  const double full = level_db();
  EXPECT_NEAR(full, -9.0, 1.5) << "the tone's own level at 100";
  volume.set(50);
  p->set_gain(gain_of(volume.volume));
  const double half = level_db();
  EXPECT_NEAR(half - full, 20 * std::log10(gain_of(50)), 1.5) << "50 plays about 18 dB below 100";

  volume.toggle_mute();
  p->set_gain(gain_of(volume.volume));
  EXPECT_LT(level_db(), -70) << "muted";
  volume.toggle_mute();
  EXPECT_EQ(volume.volume, 50) << "un-mute returns to the level before";
  p->set_gain(gain_of(volume.volume));
  EXPECT_NEAR(level_db(), half, 1.0);

  follow(*p, now, false, st);  // the player left the channel
  ASSERT_TRUE(testing::eventually([&] { return !p->playing(); }, 5s));
  EXPECT_LT(level_db(), -70) << "nothing plays outside the channel";
}

TEST_F(MusicPlayback, PauseHoldsThePositionAndResumeGoesOnFromTheSharedOne) {
  NowPlaying now{"t1", *base_url_ + "tone.wav", now_ms() - 5000, std::nullopt, 40000};
  auto p = player();
  ASSERT_TRUE(p);
  PlayerState st;
  follow(*p, now, true, st);
  ASSERT_TRUE(testing::eventually([&] { return p->playing() && p->position_ms(); }, 15s)) << p->error();
  // An officer pauses at the current shared position.
  now.paused_at_ms = now.position_at(now_ms());
  follow(*p, now, true, st);
  ASSERT_TRUE(testing::eventually([&] { return !p->playing(); }, 5s));
  std::this_thread::sleep_for(1000ms);
  const auto held = p->position_ms();
  ASSERT_TRUE(held);
  EXPECT_LE(std::llabs(*held - *now.paused_at_ms), 300);
  EXPECT_LT(level_db(), -70) << "paused";
  // ...and plays on: the hub restarts the timeline from the held position.
  now.started_at_hub_ms = now_ms() - *now.paused_at_ms;
  now.paused_at_ms.reset();
  follow(*p, now, true, st);
  ASSERT_TRUE(testing::eventually([&] { return p->playing(); }, 10s));
  for (int i = 0; i < 3; ++i) {  // the session's checks, about once a second
    std::this_thread::sleep_for(1000ms);
    follow(*p, now, true, st);
  }
  std::this_thread::sleep_for(800ms);
  const auto pos = p->position_ms();
  ASSERT_TRUE(pos);
  EXPECT_LE(std::llabs(*pos - now.position_at(now_ms())), 250);
}

TEST_F(MusicPlayback, ATrackThatCannotBePlayedIsReportedAndNothingPlays) {
  struct Case {
    const char *what;
    std::string url;
    std::string token;
  };
  const Case cases[] = {
      {"no token", *base_url_ + "tone.wav", ""},
      {"a file that is not audio", *base_url_ + "notes.wav", TOKEN},
      {"a track the hub does not have", *base_url_ + "gone.wav", TOKEN},
  };
  for (const Case &c : cases) {
    auto p = player();
    ASSERT_TRUE(p);
    p->load(c.url, c.token, 0, true);
    EXPECT_TRUE(testing::eventually([&] { return !p->error().empty(); }, 15s)) << c.what;
    EXPECT_FALSE(p->playing()) << c.what;
    EXPECT_FALSE(p->position_ms()) << c.what;
  }
}

}  // namespace
}  // namespace veskar::overlay::music
