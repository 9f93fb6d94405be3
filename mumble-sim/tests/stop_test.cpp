// Stopping the plugin never holds Mumble's main thread for long: not in the middle of a late
// synchronisation of a large server (each call then waits 800 ms for the busy main thread), and not
// with clients that neither read nor send.
#include <cstdio>

#include "mumble_sim/scenario.h"
#include "sim_fixture.h"

namespace sim_test {
namespace {

void add_server(Sim &sim, int users) {
  sim.add_channel(1, "Local");
  sim.add_channel(2, "Elsewhere");
  sim.set_local_user("Me", 1);
  for (int i = 1; i < users; ++i)
    sim.add_user("User" + std::to_string(i), i % 10 ? 2 : 1, std::string(40, 'a'));
}

TEST_F(PluginTest, StopDuringTheLateSynchronisationOfAThousandUsers) {
  check_leaks_ = false;  // a release that Mumble drops for the busy main thread stays lost, as in Mumble
  add_server(*sim_, 1000);
  sim_->preconnect();
  sim_->host().set_call_latency(std::chrono::microseconds(1000));  // a busy Mumble: the walk takes seconds
  start();
  auto state = open_state();
  ASSERT_TRUE(state);
  ASSERT_TRUE(eventually([&] { return sim_->host().calls(mumble_sim::Slot::get_user_name) >= 20; }, 20s));
  ASSERT_LT(sim_->host().calls(mumble_sim::Slot::get_user_name), 900) << "the walk ended before the stop";
  const auto stop_took = sim_->shutdown();
  std::printf(
      "stop during the late synchronisation took %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(stop_took).count()));
  EXPECT_LT(stop_took, 3s);
  const int after = total_calls(*sim_);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(total_calls(*sim_), after) << "nothing asks Mumble after the stop";
}

TEST_F(PluginTest, ClientsThatNeitherReadNorSendDoNotHoldTheStop) {
  add_server(*sim_, 1000);  // snapshots far larger than the pipe's buffer
  start();
  sim_->connect();
  auto state = open_state();
  ASSERT_TRUE(state);
  auto first = next(*state);
  ASSERT_TRUE(first);
  ASSERT_EQ((*first)["users"].size(), 1000u);
  auto cmd = open_command();
  ASSERT_TRUE(cmd);
  std::this_thread::sleep_for(1500ms);  // the state worker is now stuck in a write nobody takes
  EXPECT_LT(sim_->shutdown(), 3s);
}

}  // namespace
}  // namespace sim_test
