#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_parser.h"
#include "events.h"

namespace veskar::plugin {
namespace {

struct ParseCase {
  std::string message;
  bool parsed;
  std::string word;
  uint32_t user;
  int32_t value;
};

TEST(CommandParser, Table) {
  const std::vector<ParseCase> cases = {
      {"mute 12 1", true, "mute", 12, 1},
      {"mute 12 0", true, "mute", 12, 0},
      {"mute 12 7", true, "mute", 12, 7},
      {"mute 12 -1", true, "mute", 12, -1},
      {"vol 12 -6", true, "vol", 12, -6},
      {"Mute 12 1", true, "Mute", 12, 1},  // parsed, but not a known word
      {"  mute 12 1 extra", true, "mute", 12, 1},
      {"\t\nmute\t12\n1", true, "mute", 12, 1},
      {"mute 12 1 vol 3 4", true, "mute", 12, 1},
      {"mute +12 +1", true, "mute", 12, 1},
      {"mute -1 1", true, "mute", 4294967295u, 1},  // a signed %u wraps to unsigned
      {"mute 12 1x", true, "mute", 12, 1},
      {"volumes 3 4", true, "volumes", 3, 4},
      // The word is cut after 7 bytes and the rest of the run is read as the user.
      {"abcdefg5 6 7", true, "abcdefg", 5, 6},
      {"mute12 1 1", true, "mute12", 1, 1},
      {"mute 12", false, "", 0, 0},
      {"mute x 1", false, "", 0, 0},
      {"mute 12 x", false, "", 0, 0},
      {"mute - 1", false, "", 0, 0},
      {"", false, "", 0, 0},
      {"   ", false, "", 0, 0},
  };
  for (const ParseCase &c : cases) {
    const auto cmd = parse_command(c.message.c_str());
    ASSERT_EQ(cmd.has_value(), c.parsed) << '"' << c.message << '"';
    if (!cmd) continue;
    EXPECT_STREQ(cmd->word, c.word.c_str()) << c.message;
    EXPECT_EQ(cmd->user, c.user) << c.message;
    EXPECT_EQ(cmd->value, c.value) << c.message;
  }
}

TEST(GainFactor, Table) {
  const std::vector<std::pair<int32_t, float>> cases = {
      {-100, 0.03125f}, {-30, 0.03125f}, {-12, 0.25f}, {-6, 0.5f}, {6, 2.0f},
      {12, 4.0f},       {30, 32.0f},     {45, 32.0f},  {0, 1.0f},
  };
  for (const auto &[step, factor] : cases) EXPECT_FLOAT_EQ(gain_factor(step), factor) << step;
  EXPECT_NEAR(gain_factor(1), 1.12246f, 1e-5f);
}

float gain_of(PluginState &st, UserId user) {
  MutexLock lock(st.gain_mutex);
  const auto it = st.user_gain.find(user);
  return it == st.user_gain.end() ? -1.0f : it->second;
}

void send(PluginState &st, const std::string &message) {
  handle_command_message(st, message.data(), message.size());
}

// Users the plugin knows, as a server's events leave them: in a channel, or (from a synchronisation of
// the root channel) only named and hashed.
void know_users(PluginState &st, std::initializer_list<UserId> users) {
  MutexLock lock(st.state_mutex);
  for (UserId user : users) st.user_channel[user] = 1;
}

TEST(VolumeCommand, SetsClampsAndRemovesForAKnownUser) {
  PluginState st;
  know_users(st, {12});
  send(st, "vol 12 6");
  EXPECT_FLOAT_EQ(gain_of(st, 12), 2.0f);
  send(st, "vol 12 -6");
  EXPECT_FLOAT_EQ(gain_of(st, 12), 0.5f);
  send(st, "vol 12 45");
  EXPECT_FLOAT_EQ(gain_of(st, 12), 32.0f);
  send(st, "vol 12 -100");
  EXPECT_FLOAT_EQ(gain_of(st, 12), 0.03125f);
  send(st, "vol 12 0");
  EXPECT_FLOAT_EQ(gain_of(st, 12), -1.0f);
  send(st, "vol 13 0");  // removing an absent entry is harmless
  EXPECT_FLOAT_EQ(gain_of(st, 13), -1.0f);
}

TEST(VolumeCommand, KeepsGainsOnlyForUsersOfTheServer) {
  PluginState st;
  {
    MutexLock lock(st.state_mutex);
    st.user_name[20] = "root";    // synchronised in the root channel: no channel entry
    st.user_hash[21] = "c0ffee";  // moving between channels: only his hash is left
  }
  for (UserId user = 100; user < 10100; ++user) send(st, "vol " + std::to_string(user) + " 6");
  send(st, "vol 20 6");
  send(st, "vol 21 -6");
  {
    MutexLock lock(st.gain_mutex);
    EXPECT_EQ(st.user_gain.size(), 2u);
  }
  EXPECT_FLOAT_EQ(gain_of(st, 20), 2.0f);
  EXPECT_FLOAT_EQ(gain_of(st, 21), 0.5f);
  // A user who leaves the server takes his gain with him, and a later command for him is ignored.
  on_user_removed(st, 21);
  send(st, "vol 21 6");
  EXPECT_FLOAT_EQ(gain_of(st, 21), -1.0f);
}

TEST(VolumeCommand, OtherWordsAndBrokenMessagesChangeNothing) {
  PluginState st;
  know_users(st, {6, 12});
  for (const char *message : {"Vol 12 6", "VOL 12 6", "volume 12 6", "vol12 6 6", "vol 12", "vol x 6"}) {
    send(st, message);
  }
  MutexLock lock(st.gain_mutex);
  EXPECT_TRUE(st.user_gain.empty());
}

TEST(VolumeCommand, OnlyTheFirstCommandOfAMessageActs) {
  PluginState st;
  know_users(st, {1, 2});
  send(st, "vol 1 6 vol 2 6");
  EXPECT_FLOAT_EQ(gain_of(st, 1), 2.0f);
  EXPECT_FLOAT_EQ(gain_of(st, 2), -1.0f);
}

TEST(MuteCommand, WithoutServerOrTableChangesNothing) {
  PluginState st;
  send(st, "mute 12 1");
  {
    MutexLock lock(st.state_mutex);
    st.connected = true;  // connected, but no table and no id: still no call, no change
  }
  send(st, "mute 12 1");
  MutexLock lock(st.state_mutex);
  EXPECT_TRUE(st.locally_muted.empty());
}

}  // namespace
}  // namespace veskar::plugin
