// The music player's behaviour on a real audio path, written once: each platform's test runs these
// cases with its own player (make_music_player) against its own track server and sink, and says how
// closely its player must keep in step. A case reports through gtest and ends at its first fatal
// failure; the test's thread. The server must serve "tone.wav" (a 40 s tone at an RMS of -9 dBFS) and
// "notes.wav" (no audio at all), and want rig::TOKEN.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include "core/music/music_player.h"
#include "core/music/music_volume.h"
#include "core/music/track_sync.h"
#include "playback_drive.h"
#include "veskar/test_support.h"

namespace veskar::overlay::music::cases {

using namespace std::chrono_literals;

// Where a platform's test serves its tracks and how it hears what its players play.
struct Sink {
  std::string base_url;              // the track server's, ending in '/'
  std::function<double()> level_db;  // the level reaching the sink now, in dBFS (-120 for silence)
};

inline std::unique_ptr<MusicPlayer> new_player() {
  std::string error;
  auto p = make_music_player(&error);
  EXPECT_TRUE(p) << error;
  return p;
}

// A player the test drives the way the music session does, with what the session knows of it.
struct Follower {
  std::unique_ptr<MusicPlayer> p = new_player();
  PlayerState state;

  void follow(const NowPlaying &now, bool in_channel = true) { rig::follow(*p, now, in_channel, state); }
  // Follows `now` in the channel until the player plays from a position (a fatal failure if not).
  void start(const NowPlaying &now) {
    ASSERT_TRUE(p);
    follow(now);
    ASSERT_TRUE(testing::eventually([&] { return p->playing() && p->position_ms(); }, 15s)) << p->error();
  }
};

// The session's checks, about once a second for three seconds, then a moment for the last to settle.
inline void keep_following(const NowPlaying &now, std::initializer_list<Follower *> followers) {
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(1000ms);
    for (Follower *f : followers) f->follow(now);
  }
  std::this_thread::sleep_for(800ms);
}

// in_step_ms: how far from the shared position, and from each other, two settled players may be.
inline void starts_at_the_shared_position_and_a_late_joiner_plays_in_step(const Sink &sink,
                                                                          std::int64_t in_step_ms) {
  // The track started 12 s ago on the shared clock (here the local one: the clock estimate has its own test).
  const NowPlaying now{"t1", sink.base_url + "tone.wav", rig::now_ms() - 12000, std::nullopt, 40000};
  Follower first, second;
  ASSERT_NO_FATAL_FAILURE(first.start(now));
  const auto started = first.p->position_ms();
  const std::int64_t shared_then = now.position_at(rig::now_ms());
  ASSERT_TRUE(started);
  EXPECT_LE(std::llabs(*started - shared_then), 250)
      << "first start " << *started << " shared " << shared_then;
  std::this_thread::sleep_for(1500ms);
  ASSERT_NO_FATAL_FAILURE(second.start(now));  // joins the channel mid-track
  keep_following(now, {&first, &second});
  const std::int64_t shared = now.position_at(rig::now_ms());
  const auto pa = first.p->position_ms(), pb = second.p->position_ms();
  ASSERT_TRUE(pa && pb);
  std::printf("positions: first %lld, second %lld, shared %lld ms\n", static_cast<long long>(*pa),
              static_cast<long long>(*pb), static_cast<long long>(shared));
  EXPECT_GT(shared, 16000);
  EXPECT_LE(std::llabs(*pa - shared), in_step_ms) << "first " << *pa << " shared " << shared;
  EXPECT_LE(std::llabs(*pb - shared), in_step_ms) << "second " << *pb << " shared " << shared;
  EXPECT_LE(std::llabs(*pa - *pb), in_step_ms);
}

inline void volume_mute_and_leaving_the_channel_change_what_is_heard(const Sink &sink) {
  const NowPlaying now{"t1", sink.base_url + "tone.wav", rig::now_ms(), std::nullopt, 40000};
  Follower f;
  ASSERT_TRUE(f.p);
  MusicVolume volume;
  volume.set(100);
  f.p->set_gain(gain_of(volume.volume));
  ASSERT_NO_FATAL_FAILURE(f.start(now));

  const double full = sink.level_db();
  EXPECT_NEAR(full, -9.0, 1.5) << "the tone's own level at 100";
  volume.set(50);
  f.p->set_gain(gain_of(volume.volume));
  const double half = sink.level_db();
  EXPECT_NEAR(half - full, 20 * std::log10(gain_of(50)), 1.5) << "50 plays about 18 dB below 100";

  volume.toggle_mute();
  f.p->set_gain(gain_of(volume.volume));
  const double muted = sink.level_db();
  EXPECT_LT(muted, -70) << "muted";
  volume.toggle_mute();
  EXPECT_EQ(volume.volume, 50) << "un-mute returns to the level before";
  f.p->set_gain(gain_of(volume.volume));
  const double unmuted = sink.level_db();
  EXPECT_NEAR(unmuted, half, 1.0);

  f.follow(now, false);  // the player left the channel
  ASSERT_TRUE(testing::eventually([&] { return !f.p->playing(); }, 5s));
  const double left = sink.level_db();
  EXPECT_LT(left, -70) << "nothing plays outside the channel";
  std::printf("levels: 100 %.1f, 50 %.1f, muted %.1f, un-muted %.1f, left %.1f dBFS\n", full, half, muted,
              unmuted, left);
}

inline void pause_holds_the_position_and_resume_goes_on_from_the_shared_one(const Sink &sink) {
  NowPlaying now{"t1", sink.base_url + "tone.wav", rig::now_ms() - 5000, std::nullopt, 40000};
  Follower f;
  ASSERT_NO_FATAL_FAILURE(f.start(now));
  // An officer pauses at the current shared position.
  now.paused_at_ms = now.position_at(rig::now_ms());
  f.follow(now);
  ASSERT_TRUE(testing::eventually([&] { return !f.p->playing(); }, 5s));
  std::this_thread::sleep_for(1000ms);
  const auto held = f.p->position_ms();
  ASSERT_TRUE(held);
  const std::int64_t paused_at = *now.paused_at_ms;
  EXPECT_LE(std::llabs(*held - paused_at), 300) << "held " << *held << " paused at " << paused_at;
  EXPECT_LT(sink.level_db(), -70) << "paused";
  // ...and plays on: the hub restarts the timeline from the held position.
  now.started_at_hub_ms = rig::now_ms() - paused_at;
  now.paused_at_ms.reset();
  f.follow(now);
  ASSERT_TRUE(testing::eventually([&] { return f.p->playing(); }, 10s));
  keep_following(now, {&f});
  const auto pos = f.p->position_ms();
  ASSERT_TRUE(pos);
  const std::int64_t shared = now.position_at(rig::now_ms());
  std::printf("pause: held %lld (paused at %lld); resumed %lld, shared %lld ms\n",
              static_cast<long long>(*held), static_cast<long long>(paused_at), static_cast<long long>(*pos),
              static_cast<long long>(shared));
  EXPECT_LE(std::llabs(*pos - shared), 250);
  EXPECT_GT(sink.level_db(), -12) << "playing again";
}

inline void a_track_that_cannot_be_played_is_reported_and_nothing_plays(const Sink &sink) {
  struct Case {
    const char *what;
    std::string url;
    std::string token;
  };
  const std::string tone = sink.base_url + "tone.wav";
  const Case cases[] = {
      {"no token", tone, ""},
      {"a wrong token", tone, "someone-else"},
      {"a token that would end the header line", tone, std::string(rig::TOKEN) + "\r\nX-Injected: 1"},
      {"a file that is not audio", sink.base_url + "notes.wav", rig::TOKEN},
      {"a track the hub does not have", sink.base_url + "gone.wav", rig::TOKEN},
      {"no server there", "http://127.0.0.1:1/tone.wav", rig::TOKEN},
  };
  for (const Case &c : cases) {
    auto p = new_player();
    ASSERT_TRUE(p);
    p->load(c.url, c.token, 0, true);
    EXPECT_TRUE(testing::eventually([&] { return !p->error().empty(); }, 15s)) << c.what;
    EXPECT_FALSE(p->playing()) << c.what;
    EXPECT_FALSE(p->position_ms()) << c.what;
    EXPECT_EQ(p->error().find(rig::TOKEN), std::string::npos) << c.what << ": " << p->error();
    std::printf("%s: %s\n", c.what, p->error().c_str());
  }
}

}  // namespace veskar::overlay::music::cases
