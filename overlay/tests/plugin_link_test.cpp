// The application against the real plugin inside mumble-sim, through the real pipes.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "link_fixture.h"
#include "mumble_sim/pipe_client.h"
#include "plugin_in_sim.h"

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;

class PluginLink : public ::testing::Test, protected test::PluginInSim {
 protected:
  void SetUp() override {
    test::use_private_runtime_dir();
    ASSERT_NO_FATAL_FAILURE(start_plugin("mehash", {{3, "Lobby"}, {4, "Raid"}}));
  }
  void TearDown() override { stop_plugin(); }

  // The factor the plugin applies to a user's speech, measured on one buffer.
  float gain_of(std::uint32_t user) {
    std::vector<float> pcm(960, 0.01f);
    if (!sim_->audio(pcm, 2, true, user)) return 1.0f;
    return pcm[0] / 0.01f;
  }
};

TEST_F(PluginLink, TheViewAndTheListsFollowTheSnapshots) {
  test::RunningApp app;
  sim_->connect();
  const auto ann = sim_->join("Ann", 3, "annhash");
  const auto bo = sim_->join("Bo", 4);
  ASSERT_TRUE(test::eventually([&] { return app.view().users.size() == 3; }));
  PluginView v = app.view();
  EXPECT_EQ(v.local_sess, me_);
  EXPECT_EQ(v.local_ch, 3u);
  EXPECT_EQ(v.users.at(ann).hash, "annhash");
  EXPECT_EQ(v.channels.at(4), "Raid");
  EXPECT_TRUE(v.local_audio);

  sim_->talk(ann, MUMBLE_TS_TALKING);
  sim_->talk(bo, MUMBLE_TS_TALKING);
  ASSERT_TRUE(test::eventually([&] {
    return app.on_ui([&] {
      const RowModel &m = app.app().rows();
      return m.local.size() == 2 &&
             std::any_of(m.local.begin(), m.local.end(),
                         [&](const PersonRow &r) { return r.id == ann && r.talk == Talk::talking; }) &&
             m.global.size() == 1;
    });
  }));
  EXPECT_EQ(app.on_ui([&] { return app.app().rows().global[0].channel; }), "Raid");

  sim_->leave(bo);
  ASSERT_TRUE(test::eventually([&] { return app.view().users.count(bo) == 0; }));
  sim_->disconnect();
  ASSERT_TRUE(test::eventually([&] { return app.view().users.empty(); }));
  EXPECT_TRUE(app.view().plugin_connected) << "no server is not no plugin";

  // The talk time heard so far is saved when the application quits.
  app.stop();
  auto stats = nlohmann::json::parse(test::read_text(app.install_dir() / "config" / "talk_stats.json"));
  ASSERT_EQ(stats.at("days").size(), 1u);
  const auto &day = stats.at("days").begin().value();
  EXPECT_GT(day.at("Lobby").at("Ann").get<double>(), 0.0);
  EXPECT_GT(day.at("Raid").at("Bo").get<double>(), 0.0);
}

TEST_F(PluginLink, StoredPreferencesReachEveryNewSessionAndNothingElseIsSent) {
  test::RunningApp app(R"({"local_audio": {"annhash": {"mute": true, "db": -6},
                                           "name:Bob": {"mute": false, "db": 0}}})");
  sim_->connect();
  auto ann = sim_->join("Ann", 3, "annhash");
  const auto bob = sim_->join("Bob", 3);
  ASSERT_TRUE(test::eventually([&] {
    auto v = app.view();
    return v.users.count(ann) && v.users.at(ann).local_mute;
  }));
  ASSERT_TRUE(test::eventually([&] { return std::fabs(gain_of(ann) - 0.5f) < 1e-4f; })) << app.log();

  sim_->leave(ann);
  ann = sim_->join("Ann", 3, "annhash");
  ASSERT_TRUE(test::eventually([&] {
    auto v = app.view();
    return v.users.count(ann) && v.users.at(ann).local_mute;
  }));
  ASSERT_TRUE(test::eventually([&] { return std::fabs(gain_of(ann) - 0.5f) < 1e-4f; })) << app.log();

  const std::string log = app.log();
  EXPECT_EQ(test::count_of(log, test::cat("plugin command: mute ", ann, " 1")), 1u) << log;
  EXPECT_EQ(test::count_of(log, test::cat(" ", bob, " ")), 0u) << log;
  EXPECT_EQ(gain_of(bob), 1.0f);
  EXPECT_FALSE(app.view().users.at(bob).local_mute);
}

TEST_F(PluginLink, ASliderMovedWhileThePipeIsBusySendsOnlyItsLastStep) {
  test::RunningApp app;
  sim_->connect();
  const auto bob = sim_->join("Bob", 3);
  ASSERT_TRUE(test::eventually([&] { return app.view().users.count(bob) == 1; }));
  ASSERT_TRUE(test::eventually([&] { return app.on_ui([&] { return app.app().rows().local_audio; }); }));

  // Another client holds the one command pipe instance.
  auto holder = mumble_sim::PipeClient::open_with_retry(mumble_sim::PipeName::command, 10s);
  ASSERT_TRUE(holder);
  // Only once the plugin serves the holder is the pipe really busy: a Unix socket takes a connection into
  // its backlog before the server has accepted the first one.
  ASSERT_TRUE(test::eventually([] { return !mumble_sim::PipeClient::open(mumble_sim::PipeName::command); }));
  app.on_ui([&] {
    // The card's slider as the window reports it: steps while dragging, then the end of the drag.
    for (int db = 1; db <= 9; ++db) app.app().execute(VolumeCommand{bob, db, false});
    app.app().execute(VolumeCommand{bob, 9, true});
    return 0;
  });
  // Let go soon enough for the sender's second of attempts to find the pipe again.
  std::this_thread::sleep_for(100ms);
  holder.reset();

  const float expected = std::pow(2.0f, 9.0f / 6.0f);
  ASSERT_TRUE(test::eventually([&] { return std::fabs(gain_of(bob) - expected) < 1e-3f; })) << app.log();
  const std::string log = app.log();
  EXPECT_EQ(test::count_of(log, "plugin command: vol"), 1u) << log;
  EXPECT_EQ(test::count_of(log, test::cat("plugin command: vol ", bob, " 9")), 1u) << log;
  auto saved = nlohmann::json::parse(test::read_text(app.install_dir() / "config" / "overlay_config.json"));
  EXPECT_EQ(saved.at("local_audio").at("name:Bob").at("db"), 9);
}

bool muted_in_rows(const RowModel &rows, std::uint32_t user) {
  return std::any_of(rows.local.begin(), rows.local.end(),
                     [&](const PersonRow &r) { return r.id == user && r.audio.mute; });
}

TEST_F(PluginLink, AMuteChangedInMumbleBecomesThePreference) {
  test::RunningApp app;
  sim_->connect();
  const auto ann = sim_->join("Ann", 3, "annhash");
  ASSERT_TRUE(test::eventually([&] { return app.view().users.count(ann) == 1; }));
  sim_->set_local_mute(ann, true);  // the user mutes Ann in Mumble's own window
  ASSERT_TRUE(
      test::eventually([&] { return app.on_ui([&] { return muted_in_rows(app.app().rows(), ann); }); }));
  auto saved = nlohmann::json::parse(test::read_text(app.install_dir() / "config" / "overlay_config.json"));
  EXPECT_EQ(saved.at("local_audio").at("annhash").at("mute"), true);
  EXPECT_EQ(test::count_of(app.log(), "plugin command:"), 0u) << "adopting sends nothing";
}

TEST_F(PluginLink, AThousandPeopleFitInOneSnapshot) {
  for (int i = 0; i < 1000; ++i) sim_->add_user(test::cat("Player number ", i), 3 + i % 2, test::cat("h", i));
  test::RunningApp app;
  sim_->connect();
  ASSERT_TRUE(test::eventually([&] { return app.view().users.size() == 1001; }, 20s));
  // The reader logs its summary just after it replaces the view, so the line may trail the view a little.
  EXPECT_TRUE(test::eventually([&] { return app.log().find("users=1001 channels=2") != std::string::npos; }))
      << app.log();
  EXPECT_EQ(test::count_of(app.log(), "plugin pipe err"), 0u) << app.log();
}

}  // namespace
}  // namespace veskar::overlay
