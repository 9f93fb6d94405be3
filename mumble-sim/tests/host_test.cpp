// The sim's own detectors: if these miss a fault, every end-to-end test that reports "no fault" lies.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mumble_sim/host.h"
#include "mumble_sim/scenario.h"

namespace {

using namespace std::chrono_literals;
using mumble_sim::EventLoop;
using mumble_sim::Host;

// Calls the host's function table the way a plugin would and checks what the host records: faults,
// blocks not yet handed back, call counts, mute requests and log lines. The fixture's event loop
// stands for Mumble's main thread, and a call from another thread is answered only while that loop
// is free. Memory handed out counts as a leak until freeMemory takes it back. The last test needs
// no host and checks the scenario parser alone.
constexpr mumble_plugin_id_t ID = 77;

struct HostTest : ::testing::Test {
  // Must stay above host, which takes it in its constructor: members are built in the order they
  // are declared.
  EventLoop main;
  Host host{main, nullptr, ID};
  MumbleAPI_v_1_2_x api = host.table();

  // One synchronised server on connection 3 with user 9. Calls naming connection 4 are therefore
  // refused.
  void SetUp() override {
    host.with_model([](mumble_sim::ServerModel &m) {
      m.connected = m.synchronized = true;
      m.connection = 3;
      m.users[9] = {"Nine", "h9", 2, false};
    });
  }
};

TEST_F(HostTest, CallFromAnotherThreadTimesOutWhileTheMainThreadIsBusy) {
  std::atomic<bool> entered{false}, release{false};
  std::thread busy([&] {
    // Occupies the main loop until release is set. Waiting for entered makes sure the call below
    // meets a loop that is already busy.
    main.run([&] {
      entered = true;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  });
  while (!entered) std::this_thread::sleep_for(1ms);
  // A marker address that is never read through, only compared, to show that a timed-out call
  // writes nothing.
  const char *name = reinterpret_cast<const char *>(0x1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(api.getUserName(ID, 3, 9, &name), MUMBLE_EC_API_REQUEST_TIMEOUT);
  // The lower bound tells a real wait from a call that gives up at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 790ms);
  EXPECT_EQ(name, reinterpret_cast<const char *>(0x1)) << "out-parameter touched";
  // Has to come before the join, or the busy task would spin forever.
  release = true;
  busy.join();
  // With the main thread idle the same call is answered, and the text must come back.
  ASSERT_EQ(api.getUserName(ID, 3, 9, &name), MUMBLE_EC_OK);
  EXPECT_STREQ(name, "Nine");
  EXPECT_EQ(host.leaks().size(), 1u);
  EXPECT_EQ(api.freeMemory(ID, name), MUMBLE_EC_OK);
  EXPECT_TRUE(host.leaks().empty());
  EXPECT_TRUE(host.faults().empty());
}

TEST_F(HostTest, ReportsEveryMisuse) {
  const char *hash = nullptr;
  ASSERT_EQ(api.getUserHash(ID, 3, 9, &hash), MUMBLE_EC_OK);
  api.freeMemory(ID, hash);
  api.freeMemory(ID, hash);  // twice
  int local = 0;
  api.freeMemory(ID, &local);  // never handed out
  bool flag = false;
  EXPECT_EQ(api.isLocalUserMuted(ID + 1, &flag), MUMBLE_EC_INVALID_PLUGIN_ID);
  api.playSample(ID, "ping.ogg", 1.0f);           // a slot the plugin has no use for
  EXPECT_EQ(api.log(ID, "hello"), MUMBLE_EC_OK);  // Mumble's log window: in use, and kept for tests
  const MumbleAPI_v_1_2_x stale = Host::poisoned_table();
  stale.isLocalUserMuted(ID, &flag);
  const auto faults = host.faults();
  // An assertion, because the lines below index five entries. They follow the order of the calls
  // above, and the log call adds none.
  ASSERT_EQ(faults.size(), 5u);
  EXPECT_NE(faults[0].find("twice"), std::string::npos);
  EXPECT_NE(faults[1].find("unknown"), std::string::npos);
  EXPECT_NE(faults[2].find("plugin id 78"), std::string::npos);
  EXPECT_NE(faults[3].find("unexpected call to playSample"), std::string::npos);
  EXPECT_NE(faults[4].find("temporary registration table"), std::string::npos);
  EXPECT_EQ(host.log_lines(), std::vector<std::string>{"hello"});
}

TEST_F(HostTest, EmptyArraysAreBlocksToHandBackAndFailuresLeaveOutputsAlone) {
  EXPECT_EQ(api.requestLocalMute(ID, 3, 9, true), MUMBLE_EC_OK);
  EXPECT_EQ(api.requestLocalMute(ID, 4, 9, true), MUMBLE_EC_CONNECTION_NOT_FOUND);
  // Both requests are recorded, including the one refused for its connection.
  EXPECT_EQ(host.mute_requests(), (std::vector<mumble_sim::MuteRequest>{{3, 9, true}, {4, 9, true}}));
  host.with_model([](mumble_sim::ServerModel &m) { m.users.clear(); });
  mumble_userid_t *users = nullptr;
  size_t count = 99;
  ASSERT_EQ(api.getAllUsers(ID, 3, &users, &count), MUMBLE_EC_OK);
  EXPECT_EQ(count, 0u);
  // An empty list still comes as a real block, which counts as a leak until it is freed.
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(host.leaks().size(), 1u);
  api.freeMemory(ID, users);

  host.fail(mumble_sim::Slot::get_local_user_id, MUMBLE_EC_GENERIC_ERROR);
  mumble_userid_t me = 42;
  EXPECT_EQ(api.getLocalUserID(ID, 3, &me), MUMBLE_EC_GENERIC_ERROR);
  EXPECT_EQ(me, 42u);
  // A call made to fail is counted like any other.
  EXPECT_EQ(host.calls(mumble_sim::Slot::get_local_user_id), 1);
}

TEST(Scenario, ParsesTimelinesAndNamesTheBadLine) {
  std::string error;
  auto s = mumble_sim::parse_scenario(
      "# a session\n0 channel 1 Lobby\n0 local Me 1\n10 connect\n"
      "250 talk Me whispering  # trailing comment\n300 plugin off\n400 plugin on\n900 wait\n",
      &error);
  ASSERT_TRUE(s) << error;
  // Eight lines give seven steps, since the comment line is none. The length is the time of the
  // last step, 900.
  EXPECT_EQ(s->steps.size(), 7u);
  EXPECT_EQ(s->length_ms(), 900);
  // Step 3 is the talk at 250: time and verb are not among its arguments, and the trailing comment
  // is cut off.
  EXPECT_EQ(s->steps[3].args, (std::vector<std::string>{"Me", "whispering"}));

  const struct {
    const char *text;
    const char *error;
  } bad[] = {
      {"x connect", "line 1: a step starts with its time in ms"},
      {"0 connect\n5 dance", "line 2: unknown verb dance"},
      {"0 join Ann", "line 1: wrong arguments for join"},
      {"0 move Ann lobby", "line 1: channel ids are numbers"},
      {"0 talk Ann loudly", "line 1: unknown talking state loudly"},
      {"10 connect\n5 disconnect", "line 2: steps go forward in time"},
      {"0 plugin restart", "line 1: plugin is switched off or on"},
  };
  for (const auto &b : bad) {
    EXPECT_FALSE(mumble_sim::parse_scenario(b.text, &error)) << b.text;
    EXPECT_EQ(error, b.error);
  }
  EXPECT_TRUE(mumble_sim::load_scenario("users:1000", &error));
  EXPECT_FALSE(mumble_sim::load_scenario("users:0", &error));
  EXPECT_GT(mumble_sim::raid_scenario().steps.size(), 50u);
}

}  // namespace
