// The Windows music player against real parts under Wine: Media Foundation decoding a track fetched
// with WinHTTP from a loopback server that wants the device token and serves byte ranges, WASAPI
// playing into a PulseAudio null sink. music_playback_win32.sh starts the server, PulseAudio and a
// recorder of the sink's monitor (raw 48 kHz mono s16) before this program, and says where they are in
// VESKAR_MUSIC_URL and VESKAR_MUSIC_RECORDING; the levels come from what the recording gains meanwhile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/music/music_player.h"
#include "core/music/music_session.h"
#include "core/music/track_sync.h"
#include "fake_hub.h"
#include "playback_cases.h"
#include "playback_drive.h"
#include "veskar/test_support.h"

namespace veskar::overlay::music {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using rig::now_ms;
using rig::TOKEN;

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

class MusicPlaybackWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    base_url_ = env("VESKAR_MUSIC_URL");
    recording_ = env("VESKAR_MUSIC_RECORDING");
    control_ = env("VESKAR_MUSIC_CONTROL");
    ASSERT_FALSE(base_url_.empty() || recording_.empty()) << "run through music_playback_win32.sh";
  }

  cases::Sink sink() const {
    return {base_url_, [this] { return level_db(); }};
  }

  // The level reaching the sink over `span`, in dBFS (-120 for silence), after 300 ms for what is
  // already buffered between the player and the recording to pass.
  double level_db(std::chrono::milliseconds span = 600ms) const {
    std::this_thread::sleep_for(300ms);
    std::error_code ec;
    const auto from = fs::file_size(recording_, ec);
    std::this_thread::sleep_for(span);
    const auto to = fs::file_size(recording_, ec);
    if (ec || to < from + static_cast<std::uintmax_t>(48 * span.count()))
      return -200;  // the recorder stalled
    std::ifstream in(recording_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from & ~std::uintmax_t{1}));
    std::vector<char> pcm(static_cast<std::size_t>((to - from) & ~std::uintmax_t{1}));
    in.read(pcm.data(), static_cast<std::streamsize>(pcm.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got < 2) return -200;
    return rig::s16le_level_db(std::string_view(pcm.data(), got));
  }

  // What reached the sink over the next `span`, as samples, and the player's position as it began.
  std::vector<std::int16_t> record(MusicPlayer &p, std::chrono::milliseconds span,
                                   std::int64_t *position_then) const {
    std::error_code ec;
    const auto from = fs::file_size(recording_, ec);
    *position_then = p.position_ms().value_or(-1);
    std::this_thread::sleep_for(span);
    const auto to = fs::file_size(recording_, ec);
    std::vector<std::int16_t> samples;
    if (ec || to <= from) return samples;
    std::ifstream in(recording_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from & ~std::uintmax_t{1}));
    samples.resize(static_cast<std::size_t>((to - from) / 2));
    in.read(reinterpret_cast<char *>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    samples.resize(static_cast<std::size_t>(in.gcount() / 2));
    return samples;
  }

  // Has the wrapper do `command` on the Unix side (see music_playback_win32.sh); true once done.
  bool ask(const std::string &command) const {
    {
      std::ofstream out(control_, std::ios::app | std::ios::binary);
      out << command << "\n";
      if (!out) return false;
    }
    return testing::eventually(
        [&] {
          std::ifstream done(control_ + "-done");
          std::string line;
          while (std::getline(done, line))
            if (line == command) return true;
          return false;
        },
        15s);
  }

  std::string base_url_;
  std::string recording_;
  std::string control_;
};

TEST_F(MusicPlaybackWin32, StartsAtTheSharedPositionAndALateJoinerPlaysInStep) {
  cases::starts_at_the_shared_position_and_a_late_joiner_plays_in_step(sink(), 150);
}

// The position is what is heard: a track with a beep at the start of every second, and the moments the
// beeps reach the sink compared with the position the player reported meanwhile. A position counted
// from the samples handed to the device would run a buffer (100 ms) ahead.
TEST_F(MusicPlaybackWin32, ThePositionIsWhatIsHeard) {
  const NowPlaying now{"t1", base_url_ + "beeps.wav", now_ms() - 3300, std::nullopt, 40000};
  cases::Follower f;
  ASSERT_NO_FATAL_FAILURE(f.start(now));
  std::vector<long long> errors;
  for (int round = 0; round < 2; ++round) {
    std::this_thread::sleep_for(300ms);
    std::int64_t position = 0;
    const auto samples = record(*f.p, 2500ms, &position);
    ASSERT_GT(samples.size(), 48u * 2300) << "the recorder fell behind";
    // An onset: a sample above -20 dBFS after at least 500 ms below it; it is heard at a whole second.
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (std::abs(samples[i]) > 3000) {
        if (quiet > 48 * 500) {
          long long off = (position + static_cast<long long>(i / 48)) % 1000;
          errors.push_back(off > 500 ? off - 1000 : off);
        }
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    f.follow(now);
  }
  std::printf("reported minus heard at each beep (ms):");
  for (const long long e : errors) std::printf(" %lld", e);
  std::printf("\n");
  ASSERT_GE(errors.size(), 4u);
  // The recording trails the sink by its own latency (20 ms asked), which makes the error look later.
  for (const long long e : errors) EXPECT_LE(std::llabs(e), 60) << "reported minus heard";
}

TEST_F(MusicPlaybackWin32, VolumeMuteAndLeavingTheChannelChangeWhatIsHeard) {
  cases::volume_mute_and_leaving_the_channel_change_what_is_heard(sink());
}

TEST_F(MusicPlaybackWin32, PauseHoldsThePositionAndResumeGoesOnFromTheSharedOne) {
  cases::pause_holds_the_position_and_resume_goes_on_from_the_shared_one(sink());
}

TEST_F(MusicPlaybackWin32, TheHubsFormatsPlayAtTheirLevel) {
  for (const char *name : {"tone44-mono.wav", "tone.flac", "tone.ogg", "tone.mp3", "tone.opus", "tone.m4a"}) {
    auto p = cases::new_player();
    ASSERT_TRUE(p);
    p->set_gain(1.0);
    const auto issued = now_ms();
    p->load(base_url_ + name, TOKEN, 2000, true);
    EXPECT_TRUE(testing::eventually([&] { return p->playing() || !p->error().empty(); }, 15s)) << name;
    if (!p->playing()) {
      ADD_FAILURE() << name << ": " << p->error();
      continue;
    }
    const double level = level_db();
    const auto position = p->position_ms();
    const std::int64_t expected = 2000 + now_ms() - issued;  // where a load asked while playing has got to
    ASSERT_TRUE(position) << name;
    std::printf("%s: %.1f dBFS, position %lld (expected %lld)\n", name, level,
                static_cast<long long>(*position), static_cast<long long>(expected));
    EXPECT_NEAR(level, -9.0, 1.5) << name;
    EXPECT_LE(std::llabs(*position - expected), 150) << name;
  }
}

TEST_F(MusicPlaybackWin32, PlayingEndsAtTheTracksEndAndOnAStop) {
  auto p = cases::new_player();
  ASSERT_TRUE(p);
  p->load(base_url_ + "tone.flac", TOKEN, 9200, true);  // 10 s long
  ASSERT_TRUE(testing::eventually([&] { return p->playing(); }, 15s)) << p->error();
  EXPECT_TRUE(testing::eventually([&] { return !p->playing(); }, 5s)) << "the end was not noticed";
  const auto at_end = p->position_ms();
  ASSERT_TRUE(at_end);
  EXPECT_NEAR(static_cast<double>(*at_end), 10000, 150);
  EXPECT_TRUE(p->error().empty()) << p->error();

  // A stop right behind a load: the load is given up and nothing plays.
  p->load(base_url_ + "tone.wav", TOKEN, 0, true);
  p->stop();
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(p->playing());
  EXPECT_FALSE(p->position_ms());
  EXPECT_LT(level_db(), -70);
  EXPECT_TRUE(p->error().empty()) << p->error();
}

// The output device goes away mid-track (a headset unplugged): the music goes on, in step, from the
// device that is the default now.
TEST_F(MusicPlaybackWin32, PlaysOnWhenTheOutputDeviceChanges) {
  const NowPlaying now{"t1", base_url_ + "tone.wav", now_ms() - 2000, std::nullopt, 40000};
  cases::Follower f;
  ASSERT_NO_FATAL_FAILURE(f.start(now));
  MusicPlayer *p = f.p.get();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(ask("end-streams")) << "the wrapper did not end the streams";
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(p->error().empty()) << p->error();
  EXPECT_TRUE(p->playing());
  const double level = level_db();
  const auto position = p->position_ms();
  const std::int64_t shared = now.position_at(now_ms());
  ASSERT_TRUE(position);
  std::printf("after the device changed: %.1f dBFS, position %lld, shared %lld ms\n", level,
              static_cast<long long>(*position), static_cast<long long>(shared));
  EXPECT_NEAR(level, -9.0, 1.5);
  EXPECT_LE(std::llabs(*position - shared), 250);
}

TEST_F(MusicPlaybackWin32, ATrackThatCannotBePlayedIsReportedAndNothingPlays) {
  cases::a_track_that_cannot_be_played_is_reported_and_nothing_plays(sink());
}

// The music session over the Windows player: two overlays follow the hub's state (a stand-in with a
// clock of its own): a late joiner comes in step, a skip reaches both, leaving the channel silences one,
// a pause the other.
TEST_F(MusicPlaybackWin32, TheSessionFollowsTheHubsState) {
  using namespace fake_hub;
  Overlay a("alice", "member", TOKEN), b("ben", "member", TOKEN);
  const std::int64_t started = hub_now() - 12000;
  const Json first = state("Raid", playing(track(1, base_url_ + "tone.wav", "alice"), started));
  for (Overlay *o : {&a, &b}) o->session->on_message(first);
  a.session->set_channel("Raid");
  b.session->set_channel("Lobby");
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.player->playing() && a.position(); })) << a.player->error();
  EXPECT_FALSE(b.player->playing());
  b.session->set_channel("Raid");  // joins mid-track
  ASSERT_TRUE(run_until({&a, &b}, [&] { return b.player->playing() && b.position(); })) << b.player->error();
  run({&a, &b}, 3000ms);
  std::int64_t shared = hub_now() - started;
  ASSERT_TRUE(a.position() && b.position());
  std::printf("session positions: a %+lld, b %+lld ms from the hub's\n",
              static_cast<long long>(*a.position() - shared), static_cast<long long>(*b.position() - shared));
  EXPECT_LE(std::llabs(*a.position() - shared), DRIFT_LIMIT_MS + 50);
  EXPECT_LE(std::llabs(*b.position() - shared), DRIFT_LIMIT_MS + 50);

  ASSERT_TRUE(a.session->skip());  // alice's own track
  EXPECT_EQ(a.sent.back(), (Json{{"type", "music_skip"}, {"id", 1}}));
  const std::int64_t next = hub_now();
  for (Overlay *o : {&a, &b})
    o->session->on_message(state("Raid", playing(track(2, base_url_ + "tone.wav", "ben"), next)));
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return a.position() && b.position() && *a.position() < 10000 && *b.position() < 10000;
  }));
  run({&a, &b}, 2000ms);
  shared = hub_now() - next;
  ASSERT_TRUE(a.position() && b.position());
  EXPECT_LE(std::llabs(*a.position() - shared), DRIFT_LIMIT_MS + 50);
  EXPECT_LE(std::llabs(*b.position() - shared), DRIFT_LIMIT_MS + 50);

  b.session->set_channel("AFK");
  a.session->on_message(state("Raid", paused(track(2, base_url_ + "tone.wav", "ben"), hub_now() - next)));
  run({&a, &b}, 1500ms);
  EXPECT_FALSE(a.player->playing());
  EXPECT_FALSE(b.player->playing());
  EXPECT_LT(level_db(), -70) << "paused, and the other one left";
}

}  // namespace
}  // namespace veskar::overlay::music
