// Shared set-up of the sim's tests: a per-process runtime folder (POSIX), the real plugin loaded into a
// fresh Sim, snapshot reading with JSON parsing, and polling helpers. Used on the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "mumble_sim/pipe_client.h"
#include "mumble_sim/sim.h"
#include "veskar/test_support.h"

namespace sim_test {

using namespace std::chrono_literals;
using json = nlohmann::json;
using mumble_sim::PipeClient;
using mumble_sim::PipeName;
using mumble_sim::Sim;

inline void use_private_runtime_dir() {
  ASSERT_TRUE(veskar::testing::make_private_runtime_dir());
}

inline bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 5s) {
  return veskar::testing::eventually(condition, timeout);
}

// Every call the plugin made into the host, all slots together.
inline int total_calls(Sim &sim) {
  int n = 0;
  for (int slot = 0; slot < mumble_sim::SLOT_COUNT; ++slot) n += sim.host().calls(slot);
  return n;
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_runtime_dir();
    std::string error;
    sim_ = Sim::load(VESKAR_PLUGIN_PATH, &error);
    ASSERT_TRUE(sim_) << error;
  }

  void TearDown() override {
    if (!sim_) return;
    if (sim_->running()) sim_->shutdown();
    EXPECT_EQ(sim_->host().faults(), std::vector<std::string>{});
    if (check_leaks_) {
      EXPECT_EQ(sim_->host().leaks(), std::vector<std::string>{});
    }
  }

  void start() { ASSERT_EQ(sim_->init(), MUMBLE_EC_OK); }

  std::unique_ptr<PipeClient> open_state() {
    auto client = PipeClient::open_with_retry(PipeName::state, 10s);
    EXPECT_TRUE(client) << "state pipe never offered";
    return client;
  }
  std::unique_ptr<PipeClient> open_command() {
    auto client = PipeClient::open_with_retry(PipeName::command, 10s);
    EXPECT_TRUE(client) << "command pipe never offered";
    return client;
  }

  // The next snapshot, parsed; a failed read fails the test.
  static std::optional<json> next(PipeClient &client, std::chrono::milliseconds timeout = 5s) {
    std::string why;
    auto text = mumble_sim::read_snapshot(client, timeout, &why);
    EXPECT_TRUE(text) << why;
    if (!text) return std::nullopt;
    return json::parse(*text);
  }

  // Reads snapshots until one satisfies `want`; gives up after `max_snapshots`. Returns how many it read.
  static std::optional<int> until(PipeClient &client, const std::function<bool(const json &)> &want,
                                  int max_snapshots = 60) {
    for (int n = 1; n <= max_snapshots; ++n) {
      auto s = next(client);
      if (!s) return std::nullopt;
      if (want(*s)) return n;
    }
    return std::nullopt;
  }

  static bool listed(const json &array, uint32_t id) {
    for (const auto &v : array)
      if (v.get<uint32_t>() == id) return true;
    return false;
  }
  static const json *user(const json &s, uint32_t id) {
    auto it = s["users"].find(std::to_string(id));
    return it == s["users"].end() ? nullptr : &*it;
  }

  std::unique_ptr<Sim> sim_;
  bool check_leaks_ = true;
};

}  // namespace sim_test
