// Mumble's events as a real client sends them, seen through the snapshots a client of the state pipe
// receives.
#include "sim_fixture.h"

namespace sim_test {
namespace {

class ServerTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    if (HasFatalFailure()) return;
    start();
    sim_->add_channel(0, "Root");
    sim_->add_channel(1, "Lobby");
    sim_->add_channel(2, "Raid");
    sim_->add_channel(5, "Empty");
    me_ = sim_->set_local_user("Me", 2, "hash-me");
    ann_ = sim_->add_user("Ann", 2, "hash-ann");
    bo_ = sim_->add_user("Bo \"B\"\tb\xC3\xA9", 1, "hash-bo");
    root_ = sim_->add_user("Rooted", 0, "hash-root");
    sim_->connect();
    // The first event after registration looks for a server that was synchronised before the plugin
    // came, finds this one and refreshes everything once; let that happen before the cases start.
    sim_->talk(me_, MUMBLE_TS_PASSIVE);
    client_ = open_state();
    ASSERT_TRUE(client_);
  }

  // The first snapshot that satisfies `want`, or a failed test.
  json wait(const std::function<bool(const json &)> &want) {
    json last;
    auto n = until(*client_, [&](const json &s) {
      last = s;
      return want(s);
    });
    EXPECT_TRUE(n) << "never seen; last snapshot: " << last.dump();
    return last;
  }

  mumble_userid_t me_ = 0, ann_ = 0, bo_ = 0, root_ = 0;
  std::unique_ptr<PipeClient> client_;
};

TEST_F(ServerTest, ConnectShowsEveryoneAndHashesOnlyInTheLocalChannel) {
  json s = wait([&](const json &s) { return s["users"].size() == 3; });
  EXPECT_EQ(s["local_sess"], me_);
  EXPECT_EQ(s["local_ch"], 2);
  EXPECT_EQ(s["channels"], (json{{"0", "Root"}, {"1", "Lobby"}, {"2", "Raid"}, {"5", "Empty"}}));
  EXPECT_EQ(*user(s, ann_), (json{{"ch", 2},
                                  {"name", "Ann"},
                                  {"self_mute", false},
                                  {"self_deaf", false},
                                  {"hash", "hash-ann"},
                                  {"local_mute", false}}));
  // Another channel: four members; the tab is dropped, the quote escaped, UTF-8 passed through.
  EXPECT_EQ(*user(s, bo_),
            (json{{"ch", 1}, {"name", "Bo \"B\"b\xC3\xA9"}, {"self_mute", false}, {"self_deaf", false}}));
  // Synchronisation rebuilds the list from Mumble's answers, and a channel of 0 gives no entry.
  EXPECT_EQ(user(s, root_), nullptr);
  EXPECT_EQ((*user(s, me_))["hash"], "hash-me");
}

TEST_F(ServerTest, TalkingStatesMoveUsersBetweenTheLists) {
  const struct {
    mumble_talking_state_t state;
    bool talking, whisper_shout;
  } cases[] = {
      {MUMBLE_TS_WHISPERING, false, true}, {MUMBLE_TS_TALKING, true, false},
      {MUMBLE_TS_SHOUTING, false, true},   {MUMBLE_TS_PASSIVE, false, false},
      {MUMBLE_TS_TALKING, true, false},    {MUMBLE_TS_TALKING_MUTED, false, false},
      {MUMBLE_TS_SHOUTING, false, true},   {MUMBLE_TS_INVALID, false, false},
  };
  for (const auto &c : cases) {
    sim_->talk(bo_, c.state);
    json s = wait([&](const json &s) {
      return listed(s["talking"], bo_) == c.talking && listed(s["whisper_shout"], bo_) == c.whisper_shout;
    });
    EXPECT_EQ(s["talking"].size() + s["whisper_shout"].size(), c.talking || c.whisper_shout ? 1u : 0u)
        << "state " << c.state;
  }
  // Whisperers come before shouters, each ascending; a speaker without a channel is listed all the same.
  sim_->talk(ann_, MUMBLE_TS_SHOUTING);
  sim_->talk(root_, MUMBLE_TS_WHISPERING);
  sim_->on_main([&] { sim_->exports().mumble_onUserTalkingStateChanged(sim_->connection(), 999, 1); });
  json s = wait([&](const json &s) { return s["whisper_shout"].size() == 2 && listed(s["talking"], 999); });
  ASSERT_GT(root_, ann_);
  EXPECT_EQ(s["whisper_shout"], (json{root_, ann_}));
  EXPECT_EQ(user(s, 999), nullptr);
}

TEST_F(ServerTest, MovesLeavesAndExitsNamingAnotherChannel) {
  wait([&](const json &s) { return s["users"].size() == 3; });
  sim_->talk(ann_, MUMBLE_TS_TALKING);
  sim_->move(ann_, 1);
  json s = wait([&](const json &s) { return user(s, ann_) && (*user(s, ann_))["ch"] == 1; });
  EXPECT_EQ(user(s, ann_)->size(), 4u) << "no hash outside the local channel";
  EXPECT_TRUE(listed(s["talking"], ann_)) << "a move does not end talking";

  sim_->leave(ann_);
  s = wait([&](const json &s) { return !user(s, ann_); });
  EXPECT_FALSE(listed(s["talking"], ann_));

  // The exit names a channel the user is not in; he goes all the same.
  sim_->on_main([&] { sim_->exports().mumble_onChannelExited(sim_->connection(), bo_, 77); });
  wait([&](const json &s) { return !user(s, bo_); });
}

TEST_F(ServerTest, ChannelEnteredEdgeCases) {
  wait([&](const json &s) { return s["users"].size() == 3; });
  // Connection 0: the plugin asks Mumble with the connection it stored.
  const auto cy = sim_->add_user("Cy", 2, "hash-cy");
  sim_->on_main([&] { sim_->exports().mumble_onChannelEntered(0, cy, -1, 2); });
  json s = wait([&](const json &s) { return user(s, cy) && (*user(s, cy))["name"] == "Cy"; });
  EXPECT_EQ((*user(s, cy))["hash"], "hash-cy");

  // A known hash is not asked again; a name Mumble does not give keeps the one known before.
  const int hash_calls = sim_->host().calls(mumble_sim::Slot::get_user_hash);
  sim_->host().fail(mumble_sim::Slot::get_user_name, MUMBLE_EC_USER_NOT_FOUND);
  sim_->move(cy, 1);
  s = wait([&](const json &s) { return (*user(s, cy))["ch"] == 1; });
  EXPECT_EQ((*user(s, cy))["name"], "Cy");
  EXPECT_EQ(sim_->host().calls(mumble_sim::Slot::get_user_hash), hash_calls);
  sim_->host().fail(mumble_sim::Slot::get_user_name, MUMBLE_EC_OK);
}

TEST_F(ServerTest, DisconnectEmptiesAndARestartComesBackWithNewSessionIds) {
  wait([&](const json &s) { return s["users"].size() == 3; });
  sim_->talk(ann_, MUMBLE_TS_TALKING);
  sim_->disconnect();
  json s = wait([&](const json &s) { return s["users"].empty(); });
  EXPECT_EQ(s["local_sess"], 0);
  EXPECT_EQ(s["talking"], json::array());
  EXPECT_EQ(s["channels"], json::object());

  sim_->connect();
  wait([&](const json &s) { return s["users"].size() == 3; });
  sim_->restart();
  const auto me = sim_->local_user();
  ASSERT_NE(me, me_);
  s = wait([&](const json &s) { return s["local_sess"] == me && s["users"].size() == 3; });
  EXPECT_EQ(user(s, me_), nullptr) << "old session ids are gone";
  EXPECT_EQ((*user(s, me))["name"], "Me");
}

TEST_F(ServerTest, OwnMuteAndDeafenShowNextPassAndMumblesLocalMutesWithinFivePasses) {
  wait([&](const json &s) { return s["users"].size() == 3; });
  sim_->set_self_mute(true);
  sim_->set_self_deaf(true);
  auto n = until(*client_, [&](const json &s) {
    return (*user(s, me_))["self_mute"] == true && (*user(s, me_))["self_deaf"] == true;
  });
  ASSERT_TRUE(n);
  EXPECT_LE(*n, 2);

  // Mumble tells the plugin nothing about local mutes made in its own window: the plugin must ask.
  sim_->set_local_mute(ann_, true);
  n = until(*client_, [&](const json &s) { return (*user(s, ann_))["local_mute"] == true; });
  ASSERT_TRUE(n);
  EXPECT_LE(*n, 6);
  sim_->set_local_mute(ann_, false);
  n = until(*client_, [&](const json &s) { return (*user(s, ann_))["local_mute"] == false; });
  ASSERT_TRUE(n);
  EXPECT_LE(*n, 6);
}

}  // namespace
}  // namespace sim_test
