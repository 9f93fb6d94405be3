// Both workers over the real pipes, without a host table: snapshots, commands, one client at a time and
// a stop that ends within a bound whatever the client does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "lifecycle.h"
#include "pipe_client.h"
#include "snapshot.h"
#include "veskar/version.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace veskar::plugin {
namespace {

using testing::PipeClient;
using Clock = std::chrono::steady_clock;

class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // A runtime folder of this test's own, so parallel tests never share a socket.
    char dir[] = "/tmp/veskar-plugin-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runtime_dir_ = dir;
    setenv("XDG_RUNTIME_DIR", dir, 1);
#endif
    ASSERT_EQ(start_plugin(st, stop, 1), MUMBLE_EC_OK);
  }
  void TearDown() override {
    stop_plugin(st, stop);
#ifndef _WIN32
    rmdir(runtime_dir_.c_str());
#endif
  }

  // Stops the workers; returns how long it took.
  double stop_seconds() {
    const auto start = Clock::now();
    stop_plugin(st, stop);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  float gain_of(UserId user) {
    MutexLock lock(st.gain_mutex);
    const auto it = st.user_gain.find(user);
    return it == st.user_gain.end() ? -1.0f : it->second;
  }

  bool wait_for_gain(UserId user, float factor) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (gain_of(user) == factor) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Gains are kept only for users of the server.
  void know_users(std::initializer_list<UserId> users) {
    MutexLock lock(st.state_mutex);
    for (UserId user : users) st.user_channel[user] = 1;
  }

  PluginState st;
  StopSignal stop;
  std::string runtime_dir_;
};

std::string empty_snapshot(const std::string &quoted_path) {
  return R"({"local_sess":0,"local_ch":0,"talking":[],"whisper_shout":[],"users":{},"channels":{},)"
         R"("local_audio":true,"plugin_path":)" +
         quoted_path + R"(,"plugin_version":")" VESKAR_VERSION_TEXT R"("})";
}

TEST_F(Workers, StateClientGetsFramedSnapshotsAtOnceAndAgainAfterReconnect) {
  ASSERT_FALSE(st.plugin_path.empty());  // start-up captured the file that holds the code
  for (int round = 0; round < 2; ++round) {
    PipeClient client;
    ASSERT_TRUE(client.open(PipeKind::state));
    for (int i = 0; i < 3; ++i) {
      std::string length, text;
      ASSERT_TRUE(client.read(length));
      ASSERT_TRUE(client.read(text));
      ASSERT_EQ(length.size(), 4u);
      EXPECT_EQ(static_cast<unsigned char>(length[0]) | static_cast<unsigned char>(length[1]) << 8,
                static_cast<int>(text.size()));
      EXPECT_EQ(text, empty_snapshot(quote_json_string(st.plugin_path)));
    }
  }  // leaving closes the client; the worker offers the pipe again at once
}

TEST_F(Workers, SecondStateClientFindsThePipeBusy) {
  PipeClient first;
  ASSERT_TRUE(first.open(PipeKind::state));
  std::string message;
  ASSERT_TRUE(first.read(message));
  PipeClient second;
  EXPECT_FALSE(second.try_open(PipeKind::state));
}

TEST_F(Workers, CommandsApplyAndBadMessagesDropOrKeepTheClient) {
  know_users({12, 13, 14, 15, 16});
  PipeClient client;
  ASSERT_TRUE(client.open(PipeKind::command));
  ASSERT_TRUE(client.write("vol 12 6"));
  EXPECT_TRUE(wait_for_gain(12, 2.0f));
  // Ignored messages keep the client connected.
  ASSERT_TRUE(client.write("Vol 12 0"));
  ASSERT_TRUE(client.write("vol 12"));
  ASSERT_TRUE(client.write("vol 12 -6"));
  EXPECT_TRUE(wait_for_gain(12, 0.5f));

  // 128 bytes are too many: the client is dropped and must open the pipe again.
  ASSERT_TRUE(client.write("vol 13 6 " + std::string(119, 'x')));
  PipeClient again;
  ASSERT_TRUE(again.open(PipeKind::command));
  // Writes fail once the drop has happened (a queued client may connect before it), and whatever was
  // still on the dropped connection is never run.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (client.write("vol 14 6") && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(client.write("vol 14 6"));
  ASSERT_TRUE(again.write("vol 15 12"));
  EXPECT_TRUE(wait_for_gain(15, 4.0f));
  EXPECT_EQ(gain_of(13), -1.0f);
  EXPECT_EQ(gain_of(14), -1.0f);

  // 127 bytes are still one command.
  again.close();
  PipeClient third;
  ASSERT_TRUE(third.open(PipeKind::command));
  ASSERT_TRUE(third.write("vol 16 -12 " + std::string(116, 'y')));
  EXPECT_TRUE(wait_for_gain(16, 0.25f));
}

TEST_F(Workers, SecondCommandClientWaitsItsTurn) {
  know_users({21, 22});
  PipeClient first;
  ASSERT_TRUE(first.open(PipeKind::command));
  ASSERT_TRUE(first.write("vol 21 6"));
  ASSERT_TRUE(wait_for_gain(21, 2.0f));  // the first client is being served
  PipeClient second;
#ifdef _WIN32
  EXPECT_FALSE(second.try_open(PipeKind::command)) << "the one pipe instance is busy";
#else
  // The overlay opens a connection per batch: one that connects and sends while another is served has
  // its command run once the first one leaves.
  ASSERT_TRUE(second.try_open(PipeKind::command));
  ASSERT_TRUE(second.write("vol 22 6"));
  second.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gain_of(22), -1.0f) << "served only after the first client";
  ASSERT_TRUE(first.write("vol 21 12"));
  EXPECT_TRUE(wait_for_gain(21, 4.0f));
  first.close();
  EXPECT_TRUE(wait_for_gain(22, 2.0f));
#endif
}

TEST_F(Workers, CommandReadOnceTheStopBeganIsNotRun) {
  know_users({12});
  PipeClient client;
  ASSERT_TRUE(client.open(PipeKind::command));
  ASSERT_TRUE(client.write("vol 12 6"));
  ASSERT_TRUE(wait_for_gain(12, 2.0f));  // the worker now waits in its next read
  // The stop's first step; its signal to the waits comes only after the state worker has been joined,
  // and a command run meanwhile would call Mumble while Mumble's main thread waits for the join.
  st.running.exchange(false);
  ASSERT_TRUE(client.write("vol 12 -6"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(gain_of(12), 2.0f);
}

TEST_F(Workers, StopEndsWithSilentAndStalledClients) {
  {
    // Snapshots of well over 64 KiB: a client that reads nothing blocks the worker in its write at once.
    MutexLock lock(st.state_mutex);
    for (ChannelId c = 1; c <= 4000; ++c) st.channel_name[c] = std::string(40, 'c');
  }
  PipeClient silent_writer;  // connected to the command pipe, never sends
  ASSERT_TRUE(silent_writer.open(PipeKind::command));
  PipeClient stalled_reader;  // connected to the state pipe, never reads
  ASSERT_TRUE(stalled_reader.open(PipeKind::state));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(stop_seconds(), 3.0);
  EXPECT_FALSE(st.state_thread.joinable());
  EXPECT_FALSE(st.command_thread.joinable());
}

TEST_F(Workers, StopWithoutClientsAndAgainAfterRestart) {
  EXPECT_LT(stop_seconds(), 3.0);
  EXPECT_LT(stop_seconds(), 3.0);  // a second stop finds nothing to join
  ASSERT_EQ(start_plugin(st, stop, 1), MUMBLE_EC_OK);
  PipeClient client;
  ASSERT_TRUE(client.open(PipeKind::state));
  std::string message;
  EXPECT_TRUE(client.read(message));
  EXPECT_LT(stop_seconds(), 3.0);
}

}  // namespace
}  // namespace veskar::plugin
