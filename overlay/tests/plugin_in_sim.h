// The real plugin inside mumble-sim as the application's tests start it: loaded from
// VESKAR_PLUGIN_PATH, initialised, with the test's channels and the local user "Me" in the first of
// them; and what the host's model says of a user. A fixture mixes it in, starts it in SetUp (a fatal
// failure there ends the SetUp) and stops it in TearDown once its application has gone. The test's
// thread (mumble-sim runs threads of its own).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "mumble_sim/sim.h"

namespace veskar::overlay::test {

class PluginInSim {
 protected:
  using Channel = std::pair<mumble_channelid_t, const char *>;

  // my_hash: the local user's certificate hash; channels: the server's, the local user in the first.
  void start_plugin(const std::string &my_hash, std::initializer_list<Channel> channels) {
    std::string error;
    sim_ = mumble_sim::Sim::load(VESKAR_PLUGIN_PATH, &error);
    ASSERT_TRUE(sim_) << error;
    ASSERT_EQ(sim_->init(), MUMBLE_EC_OK);
    for (const Channel &c : channels) sim_->add_channel(c.first, c.second);
    me_ = sim_->set_local_user("Me", channels.begin()->first, my_hash);
  }
  void stop_plugin() {
    if (sim_ && sim_->running()) sim_->shutdown();
  }

  // Whether this player's Mumble has `user` muted locally (what a clan's mute push does).
  bool muted_in_mumble(std::uint32_t user) {
    bool muted = false;
    sim_->host().with_model([&](mumble_sim::ServerModel &m) {
      const auto it = m.users.find(user);
      muted = it != m.users.end() && it->second.locally_muted;
    });
    return muted;
  }

  std::unique_ptr<mumble_sim::Sim> sim_;
  std::uint32_t me_ = 0;
};

}  // namespace veskar::overlay::test
