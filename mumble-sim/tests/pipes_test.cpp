// The plugin's two pipes end to end: snapshots on the state pipe, commands on the command pipe, audio
// through the sim's audio thread.
#include <algorithm>
#include <atomic>

#include "mumble_sim/scenario.h"
#include "sim_fixture.h"
#include "veskar/version.h"

namespace sim_test {
namespace {

const std::vector<float> SAMPLES = {0.25f, 0.75f, -0.8f, 0.1f};

class PipesTest : public PluginTest {
 protected:
  // The samples as the plugin returns them for `user`, and whether it said it changed them.
  std::pair<bool, std::vector<float>> through_audio(mumble_userid_t user, bool speech = true) {
    std::vector<float> pcm = SAMPLES;
    const bool modified = sim_->audio(pcm, 2, speech, user);
    return {modified, pcm};
  }
  // Waits until the plugin scales `user` by `factor` (1 = passes unchanged, returning false).
  bool plays_at(mumble_userid_t user, float factor, std::chrono::milliseconds timeout = 5s) {
    std::vector<float> want = SAMPLES;
    for (float &x : want) x = std::clamp(x * factor, -1.0f, 1.0f);
    return eventually(
        [&] {
          auto [modified, pcm] = through_audio(user);
          return modified == (factor != 1.0f) && pcm == want;
        },
        timeout);
  }
  void connect_small_server() {
    sim_->add_channel(1, "Raid");
    me_ = sim_->set_local_user("Me", 1);
    ann_ = sim_->add_user("Ann", 1, "hash-ann");
    sim_->connect();
  }
  // Gains are kept only for users of the server: one whose users hold the session ids 1 to 12 (the sim
  // numbers them from 1), so the ids the cases below name are all there.
  void connect_numbered_server() {
    sim_->add_channel(1, "Raid");
    me_ = sim_->set_local_user("Me", 1);
    for (int i = 2; i <= 12; ++i) sim_->add_user("User" + std::to_string(i), 1);
    sim_->connect();
    ASSERT_EQ(me_, 1u);
    ASSERT_TRUE(sim_->find_user("User12"));
    ASSERT_EQ(*sim_->find_user("User12"), 12u);
  }
  mumble_userid_t me_ = 0, ann_ = 0;
};

TEST_F(PipesTest, FirstSnapshotAtOnceThenAboutTenASecondAlsoWithoutServer) {
  start();
  auto client = open_state();
  ASSERT_TRUE(client);
  const auto opened = std::chrono::steady_clock::now();
  std::string text = mumble_sim::read_snapshot(*client, 5s).value_or("");
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 1s) << "the first snapshot comes without a pause";
  const json first = json::parse(text);
  const std::string path = first["plugin_path"];
  EXPECT_NE(path.find("VeskarPlugin"), std::string::npos) << path;
  json path_text = path;
  EXPECT_EQ(text,
            "{\"local_sess\":0,\"local_ch\":0,\"talking\":[],\"whisper_shout\":[],\"users\":{},"
            "\"channels\":{},\"local_audio\":true,\"plugin_path\":" +
                path_text.dump() + ",\"plugin_version\":\"" VESKAR_VERSION_TEXT "\"}");

  int received = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 2s) {
    auto again = mumble_sim::read_snapshot(*client, 5s);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, text);
    ++received;
  }
  EXPECT_GE(received, 8);  // ~20 expected; loose for a loaded machine
  EXPECT_LE(received, 26);
}

TEST_F(PipesTest, MuteGoesThroughMumbleWithTheStoredConnectionAndShows) {
  start();
  connect_small_server();
  auto state = open_state();
  auto cmd = open_command();
  ASSERT_TRUE(state && cmd);
  ASSERT_TRUE(cmd->write_message("mute " + std::to_string(ann_) + " 7"));
  ASSERT_TRUE(
      until(*state, [&](const json &s) { return user(s, ann_) && (*user(s, ann_))["local_mute"] == true; }));
  const auto c = sim_->connection();
  ASSERT_TRUE(cmd->write_message("mute " + std::to_string(ann_) + " 0"));
  ASSERT_TRUE(until(*state, [&](const json &s) { return (*user(s, ann_))["local_mute"] == false; }));
  EXPECT_EQ(sim_->host().mute_requests(),
            (std::vector<mumble_sim::MuteRequest>{{c, ann_, true}, {c, ann_, false}}));
}

TEST_F(PipesTest, MuteWithoutServerOrRefusedByMumbleChangesNothing) {
  start();
  auto cmd = open_command();
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(cmd->write_message("mute 12 1"));
  // Without a server no command has an effect to wait for: give the worker time enough to act.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sim_->host().mute_requests().empty()) << "no server: Mumble is not asked";

  connect_small_server();
  auto state = open_state();
  ASSERT_TRUE(state);
  sim_->host().fail(mumble_sim::Slot::request_local_mute, MUMBLE_EC_GENERIC_ERROR);
  ASSERT_TRUE(cmd->write_message("mute " + std::to_string(ann_) + " 1"));
  ASSERT_TRUE(cmd->write_message("vol " + std::to_string(ann_) + " 6"));  // handled after the mute: a barrier
  ASSERT_TRUE(plays_at(ann_, 2.0f));
  EXPECT_EQ(sim_->host().calls(mumble_sim::Slot::request_local_mute), 1);
  auto s = next(*state);
  ASSERT_TRUE(s);
  EXPECT_EQ((*user(*s, ann_))["local_mute"], false);
}

TEST_F(PipesTest, VolScalesReceivedSpeechWithClamping) {
  start();
  connect_numbered_server();
  auto cmd = open_command();
  ASSERT_TRUE(cmd);
  const struct {
    const char *value;
    float factor;
  } cases[] = {{"6", 2.0f}, {"-6", 0.5f}, {"45", 32.0f}, {"-100", 0.03125f}, {"12", 4.0f}, {"0", 1.0f}};
  for (const auto &c : cases) {
    ASSERT_TRUE(cmd->write_message(std::string("vol 5 ") + c.value));
    EXPECT_TRUE(plays_at(5, c.factor)) << "vol " << c.value;
  }
  // Only speech is scaled, and only the user named.
  ASSERT_TRUE(cmd->write_message("vol 5 6"));
  ASSERT_TRUE(plays_at(5, 2.0f));
  EXPECT_EQ(through_audio(5, false), std::make_pair(false, SAMPLES));
  EXPECT_EQ(through_audio(6), std::make_pair(false, SAMPLES));

  // The steady stream of Mumble's audio thread: clamped to the sample range, every buffer.
  ASSERT_TRUE(cmd->write_message("vol 5 30"));
  ASSERT_TRUE(plays_at(5, 32.0f));
  sim_->start_audio_stream(5, 0.5f);
  ASSERT_TRUE(eventually([&] { return sim_->audio_stats().callbacks >= 20; }));
  sim_->stop_audio_stream();
  const auto stats = sim_->audio_stats();
  EXPECT_EQ(stats.faults, 0);
  EXPECT_EQ(stats.last_peak, 1.0f);
  EXPECT_GE(stats.modified, stats.callbacks - 1);  // a buffer may meet the lock held by a command
}

TEST_F(PipesTest, MalformedMessagesAreIgnoredAndTheClientStays) {
  start();
  connect_numbered_server();
  auto cmd = open_command();
  ASSERT_TRUE(cmd);
  for (const char *ignored : {"Vol 7 6", "VOL 7 6", "vol 7", "vol x 6", "vol7 7 6", "volume 7 6", "  "})
    ASSERT_TRUE(cmd->write_message(ignored));
  ASSERT_TRUE(cmd->write_message("   vol 8 6 and more"));
  ASSERT_TRUE(cmd->write_message("vol 9 6 vol 10 6"));
  ASSERT_TRUE(cmd->write_message(std::string(120, ' ') + "vol 5 6"));  // 127 bytes: still one command
  ASSERT_TRUE(plays_at(5, 2.0f));
  EXPECT_TRUE(plays_at(8, 2.0f));
  EXPECT_TRUE(plays_at(9, 2.0f));
  EXPECT_EQ(through_audio(10).first, false) << "only the first command of a message counts";
  EXPECT_EQ(through_audio(7).first, false);
}

TEST_F(PipesTest, OversizedOrEmptyMessageDropsTheClient) {
  start();
  connect_numbered_server();
  const std::string oversized = "vol 7 6" + std::string(121, ' ');
  ASSERT_EQ(oversized.size(), 128u);
  for (const std::string &message : {oversized, std::string()}) {
    auto cmd = open_command();
    ASSERT_TRUE(cmd);
    ASSERT_TRUE(cmd->write_message(message));
    // The one pipe instance serves someone else only once the first client has been dropped. (A socket
    // connect can slip in just before the server closes its listener; such a client is never served,
    // so keep trying with fresh ones.)
    std::unique_ptr<PipeClient> next_client;
    ASSERT_TRUE(eventually(
        [&] {
          next_client = PipeClient::open_with_retry(PipeName::command, 1s);
          return next_client && next_client->write_message("vol 5 6") && plays_at(5, 2.0f, 500ms);
        },
        10s))
        << "size " << message.size();
    EXPECT_EQ(through_audio(7).first, false);
    ASSERT_TRUE(next_client->write_message("vol 5 0"));
    ASSERT_TRUE(plays_at(5, 1.0f));
  }
}

TEST_F(PipesTest, GainsOnlyForUsersOfTheServerAndGoneWhenTheyLeave) {
  start();
  connect_small_server();
  auto cmd = open_command();
  ASSERT_TRUE(cmd);
  // A flood of ids nobody on the server has leaves nothing behind.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(cmd->write_message("vol " + std::to_string(1000 + i) + " 6"));
  ASSERT_TRUE(cmd->write_message("vol " + std::to_string(ann_) + " 6"));
  ASSERT_TRUE(plays_at(ann_, 2.0f));
  EXPECT_EQ(through_audio(1000).first, false);
  EXPECT_EQ(through_audio(2999).first, false);
  sim_->leave(ann_);
  EXPECT_TRUE(plays_at(ann_, 1.0f));
  ASSERT_TRUE(cmd->write_message("vol " + std::to_string(ann_) + " 6"));
  ASSERT_TRUE(cmd->write_message("vol " + std::to_string(me_) + " 6"));  // a barrier
  ASSERT_TRUE(plays_at(me_, 2.0f));
  EXPECT_EQ(through_audio(ann_).first, false) << "a user who left gets no gain";
}

TEST_F(PipesTest, OneClientAtATimeAndALeaverIsReplacedAtOnce) {
  start();
  auto first = open_state();
  ASSERT_TRUE(first);
  ASSERT_TRUE(next(*first));
  {
    auto second = PipeClient::open(PipeName::state);
    if (second) {
      // A connection the server never took: it must stay silent.
      std::string message;
      EXPECT_NE((*second)->read_message(message, 500ms), mumble_sim::ReadStatus::ok);
    } else {
      EXPECT_TRUE(PipeClient::busy(second.error())) << second.error().text;
    }
  }
  ASSERT_TRUE(next(*first)) << "the first client is still served";
  first.reset();
  auto third = PipeClient::open_with_retry(PipeName::state, 3s);
  ASSERT_TRUE(third);
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(next(*third));
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 1s);
}

TEST_F(PipesTest, LateSynchronisationFindsAServerThatWasAlreadySynchronised) {
  sim_->add_channel(0, "Root");
  sim_->add_channel(3, "Raid");
  const auto me = sim_->set_local_user("Me", 3, "hash-me");
  const auto ann = sim_->add_user("Ann", 3, "hash-ann");
  const auto root = sim_->add_user("Rooted", 0, "hash-root");
  sim_->preconnect();  // Mumble was on the server before the plugin came: no event will come
  start();
  auto state = open_state();
  ASSERT_TRUE(state);
  auto n = until(
      *state, [&](const json &s) { return s["users"].size() == 2; }, 30);
  ASSERT_TRUE(n);
  EXPECT_LE(*n, 6) << "found in the fifth pass";
  auto s = next(*state);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["local_sess"], me);
  EXPECT_EQ((*s)["local_ch"], 3);
  EXPECT_EQ((*user(*s, ann))["hash"], "hash-ann");
  EXPECT_EQ(user(*s, root), nullptr) << "a channel of 0 from Mumble gives no entry";
  EXPECT_EQ((*s)["channels"], (json{{"0", "Root"}, {"3", "Raid"}}));
  // Once found, the probe stops asking.
  const int asked = sim_->host().calls(mumble_sim::Slot::get_all_users);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(next(*state));
  EXPECT_EQ(sim_->host().calls(mumble_sim::Slot::get_all_users), asked);
}

TEST_F(PipesTest, EventsAudioWorkersAndClientsAllAtOnce) {
  start();
  std::atomic<bool> stop{false};
  std::thread player([&] { mumble_sim::play(*sim_, mumble_sim::raid_scenario(), false, stop); });
  ASSERT_TRUE(eventually([&] { return sim_->find_user("Ann").has_value(); }));
  sim_->start_audio_stream(*sim_->find_user("Ann"), 0.3f);
  std::thread commands([&] {
    auto cmd = PipeClient::open_with_retry(PipeName::command, 10s);
    for (int i = 0; cmd && !stop; ++i) {
      const auto ann = sim_->find_user("Ann").value_or(0);
      cmd->write_message((i % 2 ? "vol " : "mute ") + std::to_string(ann) + " " + std::to_string(i % 7 - 3));
      std::this_thread::sleep_for(15ms);
    }
  });
  auto state = open_state();
  ASSERT_TRUE(state);
  int snapshots = 0;
  const auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < 3s) {
    if (!next(*state)) break;
    ++snapshots;
    if (snapshots % 10 == 0) {  // clients come and go too
      state.reset();
      state = open_state();
      ASSERT_TRUE(state);
    }
  }
  stop = true;
  player.join();
  commands.join();
  sim_->stop_audio_stream();
  EXPECT_GE(snapshots, 10);
  EXPECT_EQ(sim_->audio_stats().faults, 0);
  EXPECT_LT(sim_->shutdown(), 3s);
}

}  // namespace
}  // namespace sim_test
