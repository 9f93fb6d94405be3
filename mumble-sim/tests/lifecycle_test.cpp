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
  for (const char *name : kMumblePluginExports) EXPECT_NE(error.find(name), std::string::npos) << name;
  EXPECT_FALSE(Sim::load("no-such-library-here", &error));
  EXPECT_NE(error.find("cannot load"), std::string::npos);
}

}  // namespace
}  // namespace sim_test
