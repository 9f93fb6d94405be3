// Event handlers and the audio path on a state without a host table: what they must do on their own.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "events.h"
#include "snapshot.h"
#include "veskar/version.h"

namespace veskar::plugin {
namespace {

// Puts something into each container the handlers may have to clear. Users 5 and 7 share channel
// 1, and 8 shouts without a channel entry. User 7 also has a hash, a local mute and a gain, which
// makes him the subject of the exit and removal tests. The two mutexes are taken one after the
// other, never nested.
void fill_everything(PluginState &st) {
  {
    MutexLock lock(st.state_mutex);
    st.local_session = 5;
    st.connection = 3;
    st.connected = true;
    st.user_channel = {{5, 1}, {7, 1}};
    st.user_name = {{5, "Me"}, {7, "Ann"}};
    st.channel_name = {{1, "Lobby"}};
    st.talking = {5};
    st.whispering = {7};
    st.shouting = {8};
    st.self_muted = {5};
    st.self_deafened = {5};
    st.user_hash = {{7, "h"}};
    st.locally_muted = {7};
  }
  MutexLock lock(st.gain_mutex);
  st.user_gain = {{7, 2.0f}};
}

// The connection number stays at 3 after the disconnect, so `connected` is what tells whether a
// server is there. A stale number alone proves nothing.
TEST(StateEvents, DisconnectEmptiesEverythingButConnectionAndPath) {
  PluginState st;
  st.plugin_path = "/p/lib.so";
  fill_everything(st);
  on_server_disconnected(st);
  {
    MutexLock lock(st.state_mutex);
    EXPECT_EQ(st.local_session, 0u);
    EXPECT_FALSE(st.connected);
    EXPECT_EQ(st.connection, 3);
    EXPECT_TRUE(st.user_channel.empty() && st.user_name.empty() && st.channel_name.empty());
    EXPECT_TRUE(st.talking.empty() && st.whispering.empty() && st.shouting.empty());
    EXPECT_TRUE(st.self_muted.empty() && st.self_deafened.empty());
    EXPECT_TRUE(st.user_hash.empty() && st.locally_muted.empty());
    // Called directly because the lock is already held here. The text must equal that of a fresh
    // state apart from the plugin path.
    EXPECT_EQ(build_snapshot(st),
              R"({"local_sess":0,"local_ch":0,"talking":[],"whisper_shout":[],"users":{},"channels":{},)"
              R"("local_audio":true,"plugin_path":"/p/lib.so","plugin_version":")" VESKAR_VERSION_TEXT
              R"("})");
  }
  MutexLock lock(st.gain_mutex);
  EXPECT_TRUE(st.user_gain.empty());
}

// Leaving a channel drops the user's place, name and voice state. What belongs to his stay on the
// server remains, so a gain set before a move still applies after it. The channel's own name stays
// as well, since user 5 is still in it.
TEST(StateEvents, ChannelExitForgetsPlaceButKeepsHashMuteAndGain) {
  PluginState st;
  fill_everything(st);
  on_channel_exited(st, 7);
  on_channel_exited(st, 99);  // unknown ids change nothing
  {
    MutexLock lock(st.state_mutex);
    EXPECT_EQ(st.user_channel.count(7), 0u);
    EXPECT_EQ(st.user_name.count(7), 0u);
    EXPECT_EQ(st.whispering.count(7), 0u);
    EXPECT_EQ(st.user_hash.at(7), "h");
    EXPECT_EQ(st.locally_muted.count(7), 1u);
    EXPECT_EQ(st.channel_name.size(), 1u);
    EXPECT_EQ(st.user_channel.size(), 1u);
  }
  MutexLock lock(st.gain_mutex);
  EXPECT_EQ(st.user_gain.count(7), 1u);
}

// The counterpart of the channel exit: each handler clears what the other keeps. It takes both
// events to forget a user entirely, and neither may rely on the other having run.
TEST(StateEvents, UserRemovedForgetsHashMuteAndGainButKeepsPlace) {
  PluginState st;
  fill_everything(st);
  on_user_removed(st, 7);
  {
    MutexLock lock(st.state_mutex);
    EXPECT_EQ(st.user_hash.count(7), 0u);
    EXPECT_EQ(st.locally_muted.count(7), 0u);
    EXPECT_EQ(st.user_channel.at(7), 1u);
    EXPECT_EQ(st.user_name.at(7), "Ann");
    EXPECT_EQ(st.whispering.count(7), 1u);
  }
  MutexLock lock(st.gain_mutex);
  EXPECT_TRUE(st.user_gain.empty());
}

// The steps run on one state, so their order matters: each starts from what the last one left.
// Going from whispering to talking shows that the old set is cleared, and the muted, passive and
// invalid states must each empty a set that was filled just before.
TEST(StateEvents, TalkingStateKeepsOneSetPerUser) {
  struct Step {
    mumble_talking_state_t state;
    bool talking, whispering, shouting;
  };
  const std::vector<Step> steps = {
      {MUMBLE_TS_WHISPERING, false, true, false}, {MUMBLE_TS_TALKING, true, false, false},
      {MUMBLE_TS_SHOUTING, false, false, true},   {MUMBLE_TS_TALKING_MUTED, false, false, false},
      {MUMBLE_TS_TALKING, true, false, false},    {MUMBLE_TS_PASSIVE, false, false, false},
      {MUMBLE_TS_SHOUTING, false, false, true},   {MUMBLE_TS_INVALID, false, false, false},
  };
  PluginState st;  // the user has no channel entry: the state is recorded all the same
  for (const Step &s : steps) {
    on_talking_state_changed(st, 1, 42, s.state);
    // Taken after the handler has returned and released at the end of the step, so the lock is
    // never held across a handler call.
    MutexLock lock(st.state_mutex);
    EXPECT_EQ(st.talking.count(42) == 1, s.talking) << s.state;
    EXPECT_EQ(st.whispering.count(42) == 1, s.whispering) << s.state;
    EXPECT_EQ(st.shouting.count(42) == 1, s.shouting) << s.state;
  }
}

TEST(StateEvents, WithoutTableSyncDoesNothingAndChannelEnteredKeepsOnlyThePlace) {
  PluginState st;
  // Without a host table this must leave even the connection at 0. The 4 found at the end can
  // therefore only come from the channel event.
  synchronize(st, 4);
  {
    MutexLock lock(st.state_mutex);
    EXPECT_FALSE(st.connected);
    EXPECT_EQ(st.connection, 0);
    // No name can be asked for without the table, so the channel event must leave this one as it
    // is rather than blank it.
    st.user_name[9] = "Known";
  }
  on_channel_entered(st, 4, 9, 0);  // channel 0 is stored like any other
  // The channel id has its top bit set and must be stored unchanged. Connection 0 means the event
  // names none.
  on_channel_entered(st, 0, 10, 0x80000001u);
  on_local_session_changed(st, 0);
  MutexLock lock(st.state_mutex);
  EXPECT_EQ(st.connection, 4);  // taken from the first event, kept when an event names none
  EXPECT_EQ(st.user_channel.at(9), 0u);
  EXPECT_EQ(st.user_channel.at(10), 0x80000001u);
  EXPECT_EQ(st.user_name.at(9), "Known");
  EXPECT_TRUE(st.user_hash.empty());
  EXPECT_TRUE(st.channel_name.empty());
}

// The handler records that a server is there and leaves the users to a later synchronisation.
TEST(StateEvents, ServerConnectedRecordsConnectionOnly) {
  PluginState st;
  on_server_connected(st, 17);
  MutexLock lock(st.state_mutex);
  EXPECT_EQ(st.connection, 17);
  EXPECT_TRUE(st.connected);
  EXPECT_TRUE(st.user_channel.empty());
}

// Each test gets its own state. The helper writes the factor straight into the map, so neither the
// vol command's limits nor its check for a known user applies.
class AudioGain : public ::testing::Test {
 protected:
  void set_gain(UserId user, float factor) {
    MutexLock lock(st.gain_mutex);
    st.user_gain[user] = factor;
  }
  PluginState st;
};

// Two samples of two channels make four values. Doubled, 0.75 gives 1.5 and is cut to 1.0, and
// -0.8 gives -1.6 and is cut to -1.0. Exact comparison works because doubling a float does not
// round.
TEST_F(AudioGain, ScalesAndClamps) {
  set_gain(3, 2.0f);
  std::vector<float> pcm = {0.25f, 0.75f, -0.8f, -0.1f};
  EXPECT_TRUE(apply_received_gain(st, pcm.data(), 2, 2, true, 3));
  EXPECT_EQ(pcm, (std::vector<float>{0.5f, 1.0f, -1.0f, -0.2f}));
}

TEST_F(AudioGain, LeavesBufferAloneWhenItMust) {
  set_gain(3, 2.0f);
  const std::vector<float> original = {0.25f, 0.75f, -0.8f};
  std::vector<float> pcm = original;
  EXPECT_FALSE(apply_received_gain(st, pcm.data(), 3, 1, false, 3)) << "not speech";
  EXPECT_FALSE(apply_received_gain(st, pcm.data(), 3, 1, true, 4)) << "no gain entry";
  EXPECT_FALSE(apply_received_gain(st, pcm.data(), 3, 1, true, 0xFFFFFFFFu)) << "no user";
  {
    // A lock held by another thread: the buffer passes unscaled rather than wait.
    std::promise<void> held, done;
    // The first promise tells the test that the lock is really taken, and the second keeps it
    // taken until the call has been checked. Without the first, the call could run before the
    // thread had locked anything.
    std::thread holder([&] {
      MutexLock lock(st.gain_mutex);
      held.set_value();
      done.get_future().wait();
    });
    held.get_future().wait();
    // EXPECT rather than ASSERT: leaving the test here would destroy a thread that is not joined,
    // which ends the whole program.
    EXPECT_FALSE(apply_received_gain(st, pcm.data(), 3, 1, true, 3)) << "busy lock";
    // Must come before the join, since the holder waits for it.
    done.set_value();
    holder.join();
  }
  EXPECT_EQ(pcm, original);
}

// The result tells that a gain entry was applied, not that a value changed. The second call names
// 5 samples but 0 channels, so the product is 0 and the single float behind the pointer is not
// overrun.
TEST_F(AudioGain, ZeroSamplesWithAnEntryStillCountsAsModified) {
  set_gain(3, 2.0f);
  float untouched = 0.5f;
  EXPECT_TRUE(apply_received_gain(st, &untouched, 0, 2, true, 3));
  EXPECT_TRUE(apply_received_gain(st, &untouched, 5, 0, true, 3));
  EXPECT_EQ(untouched, 0.5f);
}

}  // namespace
}  // namespace veskar::plugin
