// The music session against real parts: the hub's messages come from a stand-in that answers the clock
// samples with a clock of its own (far from the local one, as a hub's Unix time is), the tracks come
// over HTTP from the loopback track server, and two sessions, each with its own GStreamer player, play
// into the test's PulseAudio null sink, whose monitor tells what is heard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio_rig_posix.h"
#include "core/music/music_session.h"
#include "fake_hub.h"
#include "veskar/test_support.h"

namespace veskar::overlay::music {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rig::TOKEN;

using namespace fake_hub;

// An overlay of this rig's: the track server wants its token.
struct RigOverlay : Overlay {
  RigOverlay(const std::string &member, const std::string &role) : Overlay(member, role, TOKEN) {}
};

class MusicSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig_ = new rig::SuiteRig;
    ASSERT_TRUE(rig_->start("music-session", rig::two_tones, TRACK_SERVER)) << rig_->error();
  }
  static void TearDownTestSuite() { delete rig_; }
  static std::string url(const char *file) { return rig_->base_url() + file; }

  static inline rig::SuiteRig *rig_ = nullptr;
};

TEST_F(MusicSessionTest, PlaysFromTheSharedPositionAndALateJoinerIsInStep) {
  RigOverlay a("alice", "member"), b("ben", "member");
  // The track started 12 s ago on the hub's clock.
  const Json msg = state("Raid", playing(track(1, url("one.wav"), "ben"), hub_now() - 12000));
  a.session->set_channel("Raid");
  a.session->on_message(msg);
  b.session->on_message(msg);  // b's player is in another channel for now
  b.session->set_channel("Lobby");
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.player->playing() && a.position(); })) << a.player->error();
  EXPECT_FALSE(b.player->playing()) << "the state is for another channel than b's";
  EXPECT_GT(rig::AudioRig::level_db(), -15) << "a's tone is heard";
  b.session->set_channel("Raid");  // joins mid-track
  ASSERT_TRUE(run_until({&a, &b}, [&] { return b.player->playing() && b.position(); })) << b.player->error();
  run({&a, &b}, 3000ms);
  const std::int64_t shared = hub_now() - msg["now"]["started_at_ms"].get<std::int64_t>();
  const auto pa = a.position(), pb = b.position();
  const MusicView v = b.session->view();
  ASSERT_TRUE(pa && pb);
  EXPECT_GT(shared, 16000);
  // Closer than the drift limit the session lets a player run on (the player's own lining up keeps it
  // much closer; its tests measure that), so this bound is the session's: the clock estimate, the
  // position a late joiner starts from and the drift correction.
  constexpr std::int64_t BOUND = DRIFT_LIMIT_MS + 50;  // and the moment between the two readings
  EXPECT_LE(std::llabs(*pa - shared), BOUND) << "a " << *pa << " shared " << shared;
  EXPECT_LE(std::llabs(*pb - shared), BOUND) << "b " << *pb << " shared " << shared;
  ASSERT_TRUE(v.now);
  EXPECT_EQ(v.now->title, "Tone 1");
  EXPECT_LE(std::llabs(v.position_ms - shared), 100) << "the panel's time is the shared one";
  std::printf("positions: a %+lld ms, b %+lld ms from the hub's\n", static_cast<long long>(*pa - shared),
              static_cast<long long>(*pb - shared));
}

TEST_F(MusicSessionTest, SkipPauseAndLeavingReachThePlayers) {
  RigOverlay a("alice", "member"), b("ben", "member");
  for (Overlay *o : {&a, &b}) {
    o->session->set_channel("Raid");
    o->session->on_message(state("Raid", playing(track(1, url("one.wav"), "alice"), hub_now() - 3000),
                                 {track(2, url("two.wav"), "ben")}));
  }
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.player->playing() && b.player->playing(); }));
  // alice added the track and may skip it; ben may not (he is no officer).
  EXPECT_TRUE(a.session->view().can_skip);
  EXPECT_FALSE(b.session->view().can_skip);
  EXPECT_FALSE(b.session->skip());
  ASSERT_TRUE(a.session->skip());
  ASSERT_FALSE(a.sent.empty());
  EXPECT_EQ(a.sent.back(), (Json{{"type", "music_skip"}, {"id", 1}}));

  // The hub moves on: the next track from now, for both.
  const std::int64_t start = hub_now();
  for (Overlay *o : {&a, &b})
    o->session->on_message(state("Raid", playing(track(2, url("two.wav"), "ben"), start)));
  EXPECT_FALSE(a.session->view().can_skip) << "ben's track";
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return a.position() && b.position() && *a.position() < 20000 && *b.position() < 20000;
  }));
  run({&a, &b}, 2000ms);
  const std::int64_t shared = hub_now() - start;
  ASSERT_TRUE(a.position() && b.position());
  EXPECT_LE(std::llabs(*a.position() - shared), 250);
  EXPECT_LE(std::llabs(*b.position() - shared), 250);

  // ben moves to another channel: his music stops, alice's plays on.
  b.session->set_channel("AFK");
  run({&a, &b}, 1000ms);
  EXPECT_FALSE(b.player->playing());
  EXPECT_FALSE(b.position()) << "the track is dropped";
  EXPECT_TRUE(a.player->playing());

  // An officer pauses: alice's player holds where the hub says, and nothing is heard.
  const std::int64_t held = hub_now() - start;
  a.session->on_message(state("Raid", paused(track(2, url("two.wav"), "ben"), held)));
  ASSERT_TRUE(run_until(
      {&a}, [&] { return !a.player->playing(); }, 5s));
  run({&a}, 1000ms);
  ASSERT_TRUE(a.position());
  EXPECT_LE(std::llabs(*a.position() - held), 300);
  EXPECT_TRUE(a.session->view().paused);
  EXPECT_LT(rig::AudioRig::level_db(), -70) << "paused, and ben left";

  // The channel's queue is cleared (or the hub says no channel): the track is dropped.
  a.session->on_message(state(std::nullopt, std::nullopt));
  run({&a}, 1000ms);
  EXPECT_FALSE(a.position());
  EXPECT_FALSE(a.session->view().now);
}

}  // namespace
}  // namespace veskar::overlay::music
