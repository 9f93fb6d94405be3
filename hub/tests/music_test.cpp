// The channel music's rules as tables: who may do what, and what each change does to the shared
// timeline (starts, gapless ends, pause positions, a member's moves among his own places).
#include <gtest/gtest.h>

#include "core/music.h"
#include "core/protocol.h"
#include "http/http_util.h"

namespace veskar::hub {
namespace {

constexpr int64_t ALICE = 1, BEN = 2, OLGA = 3;

MusicTrack track(int64_t id, int64_t by, int64_t duration_ms = 60000) {
  MusicTrack t;
  t.id = id;
  t.title = "T" + std::to_string(id);
  t.duration_ms = duration_ms;
  t.added_by = by;
  return t;
}

// Playing 10 (alice's) since t=1000; queued 11 (ben), 12 (alice), 13 (ben), 14 (alice).
ChannelMusic sample() {
  ChannelMusic m;
  m.channel = "Raid";
  m.now = track(10, ALICE);
  m.started_at_ms = 1000;
  for (auto [id, by] : {std::pair{11, BEN}, {12, ALICE}, {13, BEN}, {14, ALICE}})
    m.queue.push_back(track(id, by));
  return m;
}

std::vector<int64_t> order(const ChannelMusic &m) {
  return music_track_ids(m);
}

const MusicActor ALICE_IN{ALICE, Role::member, true};
const MusicActor ALICE_OUT{ALICE, Role::member, false};
const MusicActor BEN_IN{BEN, Role::member, true};
const MusicActor OFFICER_OUT{OLGA, Role::officer, false};
const MusicActor OWNER_OUT{OLGA, Role::owner, false};

TEST(MusicQueueRules, WhoMayDoWhatAsATable) {
  struct Case {
    const char *what;
    MusicActor who;
    MusicError expected;
    std::function<MusicError(ChannelMusic &, const MusicActor &)> act;
  };
  auto add = [](ChannelMusic &m, const MusicActor &w) {
    return music_add(m, track(0, w.member_id), w, 5000);
  };
  auto skip_alices = [](ChannelMusic &m, const MusicActor &w) { return music_skip(m, 10, w, 5000); };
  auto remove_bens = [](ChannelMusic &m, const MusicActor &w) { return music_remove(m, 11, w, 5000); };
  auto remove_alices = [](ChannelMusic &m, const MusicActor &w) { return music_remove(m, 12, w, 5000); };
  auto move_alices = [](ChannelMusic &m, const MusicActor &w) { return music_move(m, 14, 1, w); };
  auto move_bens = [](ChannelMusic &m, const MusicActor &w) { return music_move(m, 13, 1, w); };
  auto pause = [](ChannelMusic &m, const MusicActor &w) { return music_pause(m, w, 5000); };
  auto clear = [](ChannelMusic &m, const MusicActor &w) { return music_clear(m, w); };
  const std::vector<Case> cases = {
      {"a member in the channel adds", ALICE_IN, MusicError::none, add},
      {"a member elsewhere does not add", ALICE_OUT, MusicError::not_allowed, add},
      {"an officer adds anywhere", OFFICER_OUT, MusicError::none, add},
      {"the adder skips his track", ALICE_IN, MusicError::none, skip_alices},
      {"another member does not skip it", BEN_IN, MusicError::not_allowed, skip_alices},
      {"the adder out of the channel does not skip", ALICE_OUT, MusicError::not_allowed, skip_alices},
      {"an officer skips any track", OFFICER_OUT, MusicError::none, skip_alices},
      {"a member removes his own", ALICE_IN, MusicError::none, remove_alices},
      {"a member does not remove another's", ALICE_IN, MusicError::not_allowed, remove_bens},
      {"the owner removes another's", OWNER_OUT, MusicError::none, remove_bens},
      {"a member moves his own", ALICE_IN, MusicError::none, move_alices},
      {"a member does not move another's", ALICE_IN, MusicError::not_allowed, move_bens},
      {"an officer moves another's", OFFICER_OUT, MusicError::none, move_bens},
      {"a member does not pause", ALICE_IN, MusicError::not_allowed, pause},
      {"an officer pauses", OFFICER_OUT, MusicError::none, pause},
      {"a member does not clear", ALICE_IN, MusicError::not_allowed, clear},
      {"an officer clears", OFFICER_OUT, MusicError::none, clear},
  };
  for (const auto &c : cases) {
    ChannelMusic m = sample();
    const ChannelMusic before = m;
    EXPECT_EQ(c.act(m, c.who), c.expected) << c.what;
    if (c.expected != MusicError::none) {
      EXPECT_EQ(m, before) << c.what << ": a refusal changes nothing";
    } else {
      EXPECT_NE(m, before) << c.what;
    }
  }
}

TEST(MusicQueueRules, ChangesMoveTheSharedTimeline) {
  // The first track added to a silent channel starts at once.
  ChannelMusic idle;
  ASSERT_EQ(music_add(idle, track(1, ALICE, 3000), ALICE_IN, 7000), MusicError::none);
  EXPECT_EQ(idle.now->id, 1);
  EXPECT_EQ(idle.started_at_ms, 7000);

  // Skip: the next one starts at the skip.
  ChannelMusic m = sample();
  ASSERT_EQ(music_skip(m, 10, ALICE_IN, 9000), MusicError::none);
  EXPECT_EQ(order(m), (std::vector<int64_t>{11, 12, 13, 14}));
  EXPECT_EQ(m.started_at_ms, 9000);
  // A stale skip (of a track no longer playing) skips nothing.
  EXPECT_EQ(music_skip(m, 10, OFFICER_OUT, 9500), MusicError::not_playing);
  EXPECT_EQ(m.now->id, 11);

  // Pause holds the position; resume plays on from it; the position never passes the end.
  m = sample();
  ASSERT_EQ(music_pause(m, OFFICER_OUT, 21000), MusicError::none);
  EXPECT_EQ(m.paused_at_ms, 20000);
  EXPECT_FALSE(m.end_ms());
  EXPECT_EQ(music_pause(m, OFFICER_OUT, 22000), MusicError::already);
  ASSERT_EQ(music_resume(m, OFFICER_OUT, 50000), MusicError::none);
  EXPECT_EQ(m.started_at_ms, 30000);
  EXPECT_EQ(m.end_ms(), 90000);
  // A skip while paused keeps the channel paused, at the next track's start.
  ASSERT_EQ(music_pause(m, OFFICER_OUT, 60000), MusicError::none);
  ASSERT_EQ(music_skip(m, 10, OFFICER_OUT, 61000), MusicError::none);
  EXPECT_EQ(m.now->id, 11);
  EXPECT_EQ(m.paused_at_ms, 0);

  // Removing the playing track is a skip; removing the last one leaves the channel silent.
  ChannelMusic one;
  ASSERT_EQ(music_add(one, track(1, ALICE), ALICE_IN, 0), MusicError::none);
  ASSERT_EQ(music_remove(one, 1, ALICE_IN, 10), MusicError::none);
  EXPECT_TRUE(one.empty());
  EXPECT_FALSE(one.paused_at_ms);
  EXPECT_EQ(music_remove(one, 1, ALICE_IN, 10), MusicError::not_found);
}

TEST(MusicQueueRules, TheEndOfATrackStartsTheNextWithoutAGap) {
  ChannelMusic m = sample();  // 10 ends at 61000
  EXPECT_FALSE(music_advance(m, 60999));
  // Noticed a little late: the next one's start is still the previous one's end.
  ASSERT_TRUE(music_advance(m, 61400));
  EXPECT_EQ(m.now->id, 11);
  EXPECT_EQ(m.started_at_ms, 61000);
  // Noticed very late (the hub was down): the next starts when noticed, from its beginning.
  ASSERT_TRUE(music_advance(m, 121000 + MUSIC_GAPLESS_MS + 1));
  EXPECT_EQ(m.now->id, 12);
  EXPECT_EQ(m.started_at_ms, 121000 + MUSIC_GAPLESS_MS + 1);
  // A paused channel never moves on.
  ASSERT_EQ(music_pause(m, OFFICER_OUT, m.started_at_ms + 100), MusicError::none);
  EXPECT_FALSE(music_advance(m, m.started_at_ms + 10'000'000));
  // The last track's end leaves it silent.
  ChannelMusic last;
  last.now = track(1, ALICE, 1000);
  last.started_at_ms = 0;
  ASSERT_TRUE(music_advance(last, 1000));
  EXPECT_TRUE(last.empty());
}

TEST(MusicQueueRules, AMemberMovesOnlyAmongHisOwnPlaces) {
  // Queue 11 ben, 12 alice, 13 ben, 14 alice: alice holds places 1 and 3.
  struct Case {
    int64_t id;
    std::size_t to;
    MusicActor who;
    MusicError expected;
    std::vector<int64_t> queue;  // after
  };
  const std::vector<Case> cases = {
      {14, 1, ALICE_IN, MusicError::none, {11, 14, 13, 12}},
      {12, 3, ALICE_IN, MusicError::none, {11, 14, 13, 12}},
      {14, 3, ALICE_IN, MusicError::none, {11, 12, 13, 14}},          // where it is: no change
      {14, 0, ALICE_IN, MusicError::not_allowed, {11, 12, 13, 14}},   // ahead of ben's: refused
      {12, 2, ALICE_IN, MusicError::not_allowed, {11, 12, 13, 14}},   // into ben's place: refused
      {14, 0, OFFICER_OUT, MusicError::none, {14, 11, 12, 13}},       // officers anywhere
      {11, 99, OFFICER_OUT, MusicError::none, {12, 13, 14, 11}},      // past the end: last
      {10, 0, OFFICER_OUT, MusicError::not_found, {11, 12, 13, 14}},  // the playing one is not queued
  };
  for (const auto &c : cases) {
    ChannelMusic m = sample();
    EXPECT_EQ(music_move(m, c.id, c.to, c.who), c.expected) << c.id << " to " << c.to;
    const std::vector<int64_t> all = order(m);
    std::vector<int64_t> q(all.begin() + 1, all.end());
    EXPECT_EQ(q, c.queue) << c.id << " to " << c.to;
  }
}

TEST(MusicQueueRules, TheQueueHasALimit) {
  ChannelMusic m;
  for (std::size_t i = 0; i < MUSIC_QUEUE_MAX; ++i)
    ASSERT_EQ(music_add(m, track(static_cast<int64_t>(i + 1), ALICE), ALICE_IN, 0), MusicError::none);
  EXPECT_EQ(music_add(m, track(999, ALICE), OFFICER_OUT, 0), MusicError::queue_full);
}

TEST(MusicQueueRules, TheStateMessageSaysPlayingOrPaused) {
  ChannelMusic m = sample();
  m.revision = 4;
  auto j = music_to_json(m, "https://hub.example.org");
  EXPECT_EQ(j["now"]["started_at_ms"], 1000);
  EXPECT_TRUE(j["now"]["paused_at_ms"].is_null());
  EXPECT_EQ(j["now"]["url"], "https://hub.example.org/api/music/tracks/10/audio");
  EXPECT_EQ(j["queue"].size(), 4u);
  ASSERT_EQ(music_pause(m, OFFICER_OUT, 4000), MusicError::none);
  j = music_to_json(m, "");
  EXPECT_TRUE(j["now"]["started_at_ms"].is_null());
  EXPECT_EQ(j["now"]["paused_at_ms"], 3000);
  auto idle = nlohmann::json::parse(music_idle_message());
  EXPECT_TRUE(idle["channel"].is_null());
  EXPECT_TRUE(idle["now"].is_null());
}

TEST(MusicAudioRanges, RangeHeadersAsATable) {
  struct Case {
    const char *header;
    ByteRange::Kind kind;
    int64_t first, last;
  };
  const std::vector<Case> cases = {
      {"", ByteRange::whole, 0, 0},
      {"bytes=0-99", ByteRange::part, 0, 99},
      {"bytes=100-", ByteRange::part, 100, 999},
      {"bytes=990-5000", ByteRange::part, 990, 999},  // clipped to the end
      {"bytes=-10", ByteRange::part, 990, 999},
      {"bytes=-5000", ByteRange::part, 0, 999},
      {"bytes=1000-", ByteRange::unsatisfiable, 0, 0},
      {"bytes=-0", ByteRange::unsatisfiable, 0, 0},
      {"bytes=5-2", ByteRange::whole, 0, 0},      // malformed: ignored
      {"bytes=0-1,5-6", ByteRange::whole, 0, 0},  // several: served whole
      {"items=0-1", ByteRange::whole, 0, 0},
      {"bytes=x-1", ByteRange::whole, 0, 0},
  };
  for (const auto &c : cases) {
    ByteRange r = parse_range(c.header, 1000);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == ByteRange::part) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(MusicProtocol, ClockSamplesAndSkipsAreReadWithTheirLimits) {
  auto clock = parse_overlay_message(R"({"type":"clock","seq":9007199254740992})");
  ASSERT_TRUE(std::holds_alternative<ClockMessage>(clock));
  EXPECT_EQ(std::get<ClockMessage>(clock).seq, int64_t{1} << 53);
  auto skip = parse_overlay_message(R"({"type":"music_skip","id":41})");
  ASSERT_TRUE(std::holds_alternative<MusicSkipMessage>(skip));
  EXPECT_EQ(std::get<MusicSkipMessage>(skip).id, 41);
  for (const char *bad :
       {R"({"type":"clock"})", R"({"type":"clock","seq":-1})", R"({"type":"clock","seq":1.5})",
        R"({"type":"clock","seq":"7"})", R"({"type":"clock","seq":9007199254740993})",
        R"({"type":"clock","seq":18446744073709551615})", R"({"type":"music_skip"})",
        R"({"type":"music_skip","id":null})"})
    EXPECT_TRUE(std::holds_alternative<BadMessage>(parse_overlay_message(bad))) << bad;
  auto answer = nlohmann::json::parse(clock_message(7, 1766300000123));
  EXPECT_EQ(answer, (nlohmann::json{{"type", "clock"}, {"seq", 7}, {"hub_ms", 1766300000123}}));
}

}  // namespace
}  // namespace veskar::hub
