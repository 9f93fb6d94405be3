// Loading, Mumble's start-up order and stop, with the real plugin.
#include "sim_fixture.h"

namespace sim_test {
namespace {

int total_calls(Sim &sim) {
  int n = 0;
  for (int slot = 0; slot < mumble_sim::kSlotCount; ++slot) n += sim.host().calls(slot);
  return n;
}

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
