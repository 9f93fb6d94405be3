// The portable half of the shared music: the hub clock estimate, the step that keeps a player on the
// channel's timeline, the panel's volume, and the session's decisions over a player that only records.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/music/clan_music.h"
#include "core/music/hub_clock.h"
#include "core/music/music_session.h"
#include "core/music/music_volume.h"
#include "core/music/track_sync.h"

namespace veskar::overlay::music {
namespace {

// Samples are given as local send time, hub stamp, local receive time. The offset is the hub stamp
// minus the midpoint of the two local times, so an answer delayed on one side only is wrong by up
// to half its round trip.
TEST(MusicClock, TheLeastDelayedRoundTripDecides) {
  HubClock clock;
  EXPECT_FALSE(clock.ready());
  // The hub runs 5000 ms ahead. Answers delayed on the way back skew their samples; the quick one is
  // nearly exact.
  clock.add_sample(1000, 6000 + 10, 1300);   // 300 ms round trip, stamped early: offset 4860
  // The midpoint is 2005, and 7004 - 2005 = 4999. With the shortest round trip this sample
  // outranks both the earlier 300 ms one and the later 400 ms one, so the newest sample does not
  // win by being newest.
  clock.add_sample(2000, 7000 + 4, 2010);    // 10 ms: offset 4999
  clock.add_sample(3000, 8000 + 150, 3400);  // 400 ms: offset 4950
  ASSERT_TRUE(clock.ready());
  // Local 10000 becomes 14999 with the winning offset. Averaging the three offsets would give
  // about 14936 and miss the tolerance of 5.
  EXPECT_NEAR(clock.to_hub(10000), 15000, 5);
  EXPECT_EQ(clock.to_local(clock.to_hub(12345)), 12345);
  EXPECT_EQ(clock.best_round_trip_ms(), 10);
  // Its round trip would be -1000 ms, less than the 10 ms of the best sample, so if it were kept
  // it would win and drag the offset to -4500.
  clock.add_sample(5000, 0, 4000);  // an answer before its question: ignored
  EXPECT_NEAR(clock.to_hub(10000), 15000, 5);
}

// A short round trip must not win for ever. The first sample has offset 4999 at 2 ms and would
// beat all the later 40 ms ones on delay alone, so it has to fall out of the window once
// KEPT_SAMPLES newer ones are in.
TEST(MusicClock, OldSamplesGiveWayToNewOnes) {
  HubClock clock;
  clock.add_sample(0, 5000, 2);  // a quick sample of a clock that then moves
  // Each question goes out at i * 1000 and returns 40 ms later, so the midpoint is i * 1000 + 20
  // and the offset is exactly 7000.
  for (int i = 1; i <= static_cast<int>(HubClock::KEPT_SAMPLES); ++i)
    clock.add_sample(i * 1000, i * 1000 + 7000 + 20, i * 1000 + 40);
  EXPECT_NEAR(clock.to_hub(0), 7000, 5);
}

// A table over next_step, which is a pure function of its four arguments. The track starts at hub
// time 10000 and lasts 60000 ms, so at hub time 30000 the shared position is 20000, the number
// most rows expect.
TEST(MusicSync, NextStepFollowsTheSharedTimeline) {
  const NowPlaying playing{"a", "u", 10000, std::nullopt, 60000};
  NowPlaying paused = playing;
  // While a track is paused this value is the position, whatever the hub's time says: the paused
  // rows expect 4000, not 20000.
  paused.paused_at_ms = 4000;
  const PlayerState idle{};
  const PlayerState on_a{"a", true, 20000};
  struct Case {
    const char *what;
    std::optional<NowPlaying> now;
    bool in_channel;
    PlayerState player;
    std::int64_t hub_now;
    // An empty Step means the player is left as it is.
    Step expected;
  };
  // The edges matter here. A drift of exactly DRIFT_LIMIT_MS is tolerated, 300 ms is not. An
  // unknown position causes no seek. Hub time 70000 gives position 60000, equal to the duration,
  // and already counts as past the end. Hub time 9000 gives -1000, which is raised to 0.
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
  // Volume and remembered level are both zero, so un-muting has nothing to return to and must fall
  // back to an audible default instead of staying silent.
  MusicVolume fresh{0, 0};
  fresh.toggle_mute();
  EXPECT_EQ(fresh.volume, VOLUME_AFTER_EMPTY_MUTE);
  // Values outside 0 to 100 are clamped, not rejected.
  v.set(250);
  EXPECT_EQ(v.volume, 100);
  v.set(-3);
  EXPECT_EQ(v.volume, 0);
  EXPECT_EQ(gain_of(0), 0);
  EXPECT_DOUBLE_EQ(gain_of(100), 1);
  // The cube of 0.5 is 0.125, and 20 * log10(0.125) is about -18.06 dB.
  EXPECT_NEAR(20 * std::log10(gain_of(50)), -18.06, 0.01);
}

}  // namespace
}  // namespace veskar::overlay::music

namespace veskar::overlay::music {
namespace {

// A player that records what it is told and reports what the test says.
struct FakePlayer : MusicPlayer {
  // The commands in the order they came; the tests compare them as text. Positions passed to load,
  // resume and seek are not recorded.
  std::vector<std::string> calls;
  std::optional<std::int64_t> position;
  bool is_playing = false;
  std::string failure, bearer;
  // Loading changes neither is_playing nor position, so the fake does not start playing by itself.
  // It does clear the last failure, so a new track begins without the old one's error.
  void load(const std::string &url, const std::string &token, std::int64_t, bool play) override {
    calls.push_back("load " + url + (play ? " play" : " held"));
    bearer = token;
    failure.clear();
  }
  void resume(std::int64_t) override { calls.push_back("resume"); }
  void pause() override { calls.push_back("pause"); }
  void seek(std::int64_t) override { calls.push_back("seek"); }
  // The failure text survives a stop, so a session that forgot which track had failed would show
  // up as repeated calls.
  void stop() override {
    calls.push_back("stop");
    is_playing = false;
    position.reset();
  }
  void set_gain(double) override {}
  std::optional<std::int64_t> position_ms() const override { return position; }
  bool playing() const override { return is_playing; }
  std::string error() const override { return failure; }
};

// A session on a fake clock whose hub runs 1000 s ahead; the clock sample is answered at once.
struct Rig {
  FakePlayer player;
  std::int64_t t = 5000;
  std::vector<Json> sent;
  // Declared last because it works on the player and its callbacks reach sent and t through this:
  // the members before it are built first and destroyed after it.
  MusicSession session{player, "tok", [this](const Json &m) { sent.push_back(m); }, [this] { return t; }};

  // The tick makes the session send its clock question, and the answer must carry that question's
  // seq. As t does not move in between, the round trip is 0 and the offset exactly 1000000.
  void sync_clock() {
    session.connected(true);
    session.tick();
    session.on_message(Json{{"type", "clock"}, {"seq", sent.back()["seq"]}, {"hub_ms", t + 1000000}});
  }
  // A playing track of 60 s with an empty queue; started_at is in hub time, so a start of t +
  // 1000000 means position 0.
  static Json state(const char *channel, std::int64_t id, const char *by, std::int64_t started_at) {
    return Json{{"type", "music"},
                {"channel", channel},
                {"now",
                 {{"id", id},
                  {"title", "T"},
                  {"duration_ms", 60000},
                  {"added_by", by},
                  {"url", "http://hub/a/" + std::to_string(id)},
                  {"started_at_ms", started_at},
                  {"paused_at_ms", nullptr}}},
                {"queue", Json::array()}};
  }
};

TEST(MusicSessionLogic, PlaysOnlyWithTheClockKnownAndInTheStatesChannel) {
  Rig r;
  r.session.set_channel("Raid");
  r.session.connected(true);
  // Started at hub time 1003000 while the hub's clock reads 1005000, hence the 2000 ms expected
  // further down. The state arrives before the clock is known and has to be kept until then.
  r.session.on_message(Rig::state("Raid", 7, "x", 1000000 + 5000 - 2000));
  EXPECT_TRUE(r.player.calls.empty()) << "no clock sample answered yet";
  EXPECT_FALSE(r.session.view().now);
  r.session.on_message(Json{{"type", "clock"}, {"seq", 99}, {"hub_ms", 1}});  // no such sample
  EXPECT_TRUE(r.player.calls.empty());
  r.session.tick();
  ASSERT_EQ(r.sent.back()["type"], "clock");
  r.session.on_message(Json{{"type", "clock"}, {"seq", r.sent.back()["seq"]}, {"hub_ms", r.t + 1000000}});
  // The clock's answer itself starts the kept track; no further tick or state is needed.
  EXPECT_EQ(r.player.calls, std::vector<std::string>{"load http://hub/a/7 play"});
  EXPECT_EQ(r.session.view().position_ms, 2000);

  r.player.calls.clear();
  r.session.set_channel("AFK");  // moved in Mumble; the hub's new state has not come yet
  EXPECT_EQ(r.player.calls, std::vector<std::string>{"stop"});
  EXPECT_FALSE(r.session.view().now);
  // No state is sent again here: the session still holds the one for Raid and reloads from it.
  r.session.set_channel("Raid");
  EXPECT_EQ(r.player.calls.back(), "load http://hub/a/7 play") << "back in the channel";
  r.session.connected(false);
  EXPECT_EQ(r.player.calls.back(), "stop") << "nobody says what plays without the hub";
  EXPECT_TRUE(r.session.view().channel == std::nullopt);
}

TEST(MusicSessionLogic, ATrackThatFailsIsNotTriedAgainUntilTheNextState) {
  Rig r;
  r.session.set_channel("Raid");
  r.sync_clock();
  r.session.on_message(Rig::state("Raid", 7, "x", r.t + 1000000));
  ASSERT_EQ(r.player.calls.size(), 1u);
  r.player.failure = "404";
  // The first tick notices the error and stops the player; the other four must add nothing, or a
  // missing track would be requested on every tick.
  for (int i = 0; i < 5; ++i) r.session.tick();
  EXPECT_EQ(r.player.calls, (std::vector<std::string>{"load http://hub/a/7 play", "stop"}));
  r.session.on_message(Rig::state("Raid", 8, "x", r.t + 1000000));  // the hub moved on
  EXPECT_EQ(r.player.calls.back(), "load http://hub/a/8 play");
}

TEST(MusicSessionLogic, SkipIsOfferedToWhoAddedTheTrackAndToOfficers) {
  struct Case {
    const char *role, *by;
    bool can;
  } cases[] = {
      {"member", "alice", true}, {"member", "ben", false}, {"officer", "ben", true}, {"owner", "ben", true}};
  for (const Case &c : cases) {
    Rig r;
    // The session learns its own name and role from this greeting, and skip rights are judged by
    // them.
    r.session.on_message(Json{{"type", "hello"}, {"member", {{"name", "alice"}, {"role", c.role}}}});
    r.session.set_channel("Raid");
    r.sync_clock();
    r.session.on_message(Rig::state("Raid", 7, c.by, r.t + 1000000));
    EXPECT_EQ(r.session.view().can_skip, c.can) << c.role << " " << c.by;
    // The session refuses the skip itself, by the same rule the view shows.
    EXPECT_EQ(r.session.skip(), c.can);
    if (c.can) {
      EXPECT_EQ(r.sent.back(), (Json{{"type", "music_skip"}, {"id", 7}}));
    }
  }
}

// The application's music over the link's connection, on a fake clock whose hub runs 1000 s ahead.
struct Feed {
  std::int64_t t = 5000;
  std::vector<std::string> sent;
  // Borrowed: the music object owns the player, and this points to the one made last. It stays
  // null until the factory has succeeded.
  FakePlayer *player = nullptr;
  bool player_fails = false;
  std::vector<std::string> log;
  ClanMusic music{[this](std::string *error) -> std::unique_ptr<MusicPlayer> {
                    if (player_fails) {
                      *error = "no media framework";
                      return nullptr;
                    }
                    auto p = std::make_unique<FakePlayer>();
                    player = p.get();
                    return p;
                  },
                  [this](std::string text) { sent.push_back(std::move(text)); },
                  [this](const std::string &line) { log.push_back(line); }, [this] { return t; }};

  // The hub greets the link with this device token, answers the first clock sample and plays track 7.
  void greet_and_play(const std::string &token) {
    music.connection(token);
    music.on_text(R"({"type":"hello","member":{"name":"alice","role":"member"}})");
    music.tick();
    const Json sample = Json::parse(sent.back());
    music.on_text(Json{{"type", "clock"}, {"seq", sample["seq"]}, {"hub_ms", t + 1000000}}.dump());
    music.on_text(Rig::state("Raid", 7, "alice", t + 1000000).dump());
  }
};

TEST(MusicClanFeed, EachConnectionPlaysWithItsOwnTokenAndSkipsOverTheLink) {
  Feed f;
  f.music.set_channel("Raid");
  f.music.connection(std::nullopt);
  EXPECT_FALSE(f.music.player()) << "no media framework started before the hub greets";
  f.greet_and_play("first");
  ASSERT_TRUE(f.player);
  EXPECT_EQ(f.player->calls.back(), "load http://hub/a/7 play");
  EXPECT_EQ(f.player->bearer, "first");
  ASSERT_TRUE(f.music.skip());
  EXPECT_EQ(Json::parse(f.sent.back()), (Json{{"type", "music_skip"}, {"id", 7}}));

  f.music.connection(std::nullopt);  // the connection ended
  EXPECT_EQ(f.player->calls.back(), "stop");
  EXPECT_FALSE(f.music.view().now);
  EXPECT_FALSE(f.music.skip());
  f.music.on_text(Rig::state("Raid", 8, "alice", f.t + 1000000).dump());  // late: nobody listens
  EXPECT_EQ(f.player->calls.back(), "stop");

  f.greet_and_play("second");  // linked again: the audio is fetched with the new token
  EXPECT_EQ(f.player->bearer, "second");
  // Text that does not parse is dropped without disturbing the session, which still reacts to the
  // channel change that follows.
  f.music.on_text("not a message");
  f.music.set_channel(std::nullopt);  // off the server
  EXPECT_EQ(f.player->calls.back(), "stop");
}

// The factory's failure costs the sound but not the state: the view is filled from the hub's
// messages, and the factory's error text reaches the log.
TEST(MusicClanFeed, WithoutAPlayerThePanelStillShowsTheQueue) {
  Feed f;
  f.player_fails = true;
  f.music.set_channel("Raid");
  f.greet_and_play("tok");
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_NE(f.log[0].find("no media framework"), std::string::npos) << f.log[0];
  ASSERT_TRUE(f.music.view().now);
  EXPECT_EQ(f.music.view().now->id, 7);
  // Later ticks must not log the failure again.
  for (int i = 0; i < 3; ++i) f.music.tick();
  EXPECT_EQ(f.log.size(), 1u) << "said once";
}

}  // namespace
}  // namespace veskar::overlay::music
