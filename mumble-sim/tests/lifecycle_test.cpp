// Loading, Mumble's start-up order and stop, with the real plugin.
#include <cstdlib>

#include "sim_fixture.h"

namespace sim_test {
namespace {

TEST_F(PluginTest, StartsAndStopsTwiceWithoutFaultOrLeak) {
  start();
  EXPECT_LT(sim_->shutdown(), 3s);
  // Mumble may start a plugin again in the same loaded library.
  start();
  auto client = open_state();
  ASSERT_TRUE(client);
  ASSERT_TRUE(next(*client));
  EXPECT_LT(sim_->shutdown(), 3s);
  EXPECT_EQ(sim_->exports().mumble_getFeatures(), MUMBLE_FEATURE_AUDIO);
}

TEST_F(PluginTest, SwitchedOffAndOnAgainShowsTheServerAsItIsNow) {
  sim_->add_channel(1, "Lobby");
  sim_->add_channel(2, "Away");
  start();
  const auto me = sim_->set_local_user("Me", 1);
  const auto ann = sim_->add_user("Ann", 1);
  const auto bob = sim_->add_user("Bob", 1);
  sim_->connect();
  sim_->talk(bob, MUMBLE_TS_TALKING);
  {
    auto state = open_state();
    ASSERT_TRUE(state);
    ASSERT_TRUE(
        until(*state, [&](const json &s) { return s["users"].size() == 3 && listed(s["talking"], bob); }));
  }

  // While the plugin is off Mumble tells it nothing, and switching it on replays nothing.
  EXPECT_LT(sim_->switch_off(), 3s);
  sim_->move(ann, 2);
  sim_->leave(bob);
  ASSERT_EQ(sim_->switch_on(), MUMBLE_EC_OK);

  auto state = open_state();
  ASSERT_TRUE(state);
  auto first = next(*state);
  ASSERT_TRUE(first);
  EXPECT_EQ(user(*first, bob), nullptr)
      << "a new start shows nothing of what it saw before: " << first->dump();
  EXPECT_TRUE((*first)["talking"].empty());
  // The late synchronisation finds the server in the fifth pass, quiet as it is.
  auto n = until(*state, [&](const json &s) {
    return s["users"].size() == 2 && user(s, ann) && (*user(s, ann))["ch"] == 2 && s["local_sess"] == me;
  });
  ASSERT_TRUE(n);
  EXPECT_LE(*n, 6);
  auto s = next(*state);
  ASSERT_TRUE(s);
  EXPECT_EQ(user(*s, bob), nullptr);
  EXPECT_TRUE((*s)["talking"].empty());
}

TEST_F(PluginTest, EventsBeforeStartUpAskMumbleNothing) {
  sim_->set_local_user("Me", 1);
  sim_->preconnect();
  const auto c = sim_->connection();
  const auto me = sim_->local_user();
  sim_->on_main([&] {
    const auto &e = sim_->exports();
    e.mumble_onServerConnected(c);
    e.mumble_onChannelEntered(c, me, -1, 1);
    e.mumble_onUserTalkingStateChanged(c, me, MUMBLE_TS_TALKING);
    e.mumble_onServerSynchronized(c);
  });
  EXPECT_EQ(total_calls(*sim_), 0);
  start();
}

TEST_F(PluginTest, EveryStopEndsWhereverItFindsTheWorkers) {
  // Stops at random moments land in every gap of the workers' loops: before a wait for a client, inside
  // it, between creating a pipe and waiting, with a client coming or going.
  std::srand(11);
  for (int round = 0; round < 25; ++round) {
    start();
    std::unique_ptr<PipeClient> client;
    if (round % 2) {
      if (auto opened = PipeClient::open(round % 4 == 1 ? PipeName::state : PipeName::command))
        client = std::move(opened).value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 40));
    ASSERT_LT(sim_->shutdown(), 3s) << "round " << round;
  }
}

TEST_F(PluginTest, UnloadWithoutStopLeavesNothingRunningOnMissingCode) {
  check_leaks_ = false;  // without a stop the plugin has no moment to hand back what it holds
  sim_->add_channel(1, "Lobby");
  sim_->set_local_user("Me", 1);
  sim_->connect();
  start();
  auto state = open_state();
  ASSERT_TRUE(state);
  ASSERT_TRUE(next(*state));
  sim_->unload();
  // A worker still running code that is gone would bring the process down here.
  std::this_thread::sleep_for(500ms);
#ifdef _WIN32
  // The plugin keeps its library loaded while its workers run, so they go on serving.
  EXPECT_TRUE(next(*state));
#else
  // The unload itself stops and joins the workers: the state pipe goes away.
  std::string message;
  mumble_sim::ReadStatus status;
  do status = state->read_message(message, 3s);
  while (status == mumble_sim::ReadStatus::ok);
  EXPECT_EQ(status, mumble_sim::ReadStatus::closed);
#endif
}

TEST(PluginLoad, ReportsEachMissingExport) {
#ifdef _WIN32
  const char *library = "kernel32.dll";
#else
  const char *library = "libm.so.6";
#endif
  std::string error;
  EXPECT_FALSE(Sim::load(library, &error));
  for (const char *name : MUMBLE_PLUGIN_EXPORTS) EXPECT_NE(error.find(name), std::string::npos) << name;
  EXPECT_FALSE(Sim::load("no-such-library-here", &error));
  EXPECT_NE(error.find("cannot load"), std::string::npos);
}

}  // namespace
}  // namespace sim_test
