// The live state with recording sinks in place of WebSockets: which overlay gets which push and
// lift, and that the merged tree reaches the pages that watch.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/protocol.h"
#include "http/live_state.h"

namespace veskar::hub {
namespace {

using nlohmann::json;

// Drives one LiveState directly, with sinks that parse and keep each message it sends, so a test
// can count and inspect them. Pushes, lifts and closes are checked straight after the call that
// causes them, while changes to the merged tree are checked only after the io_context has run. A
// sink is attached as a shared pointer, and its raw pointer then names that overlay in reports,
// subscriptions and detaching.
class RecordingSink : public MessageSink {
 public:
  void send(SharedText text) override { messages.push_back(json::parse(*text)); }
  // Keeps only the code; 0 in closed means the sink was not closed.
  void close(uint16_t code, std::string) override { closed = code; }
  // Copies the matches in order of arrival. The lookup is on const JSON, so every message must
  // have a "type" key.
  std::vector<json> of(const std::string &type) const {
    std::vector<json> out;
    for (const auto &m : messages)
      if (m["type"] == type) out.push_back(m);
    return out;
  }
  std::vector<json> messages;
  int closed = 0;
};

PresenceReport in_channel(const std::string &self, const std::string &hash,
                          std::optional<std::string> channel) {
  PresenceReport r;
  r.self_name = self;
  r.self_hash = hash;
  r.channel = channel;
  // Without a channel the user list stays empty; with one, the reporter is the only person in it.
  if (channel) r.users = {{self, hash, *channel, false}};
  return r;
}

Push make_push(int64_t id, PushKind kind, PushScope scope) {
  Push p;
  p.id = id;
  p.kind = kind;
  p.scope = scope;
  p.created_by_name = "olga";
  p.created_at = unix_now();
  return p;
}

class HubLiveState : public ::testing::Test {
 protected:
  boost::asio::io_context io_;
  // Declared after io_, which it is built on and which must outlive it.
  LiveState live_{io_, "Clan"};
  std::shared_ptr<RecordingSink> attach(int64_t device, int64_t member, Role role = Role::member) {
    auto s = std::make_shared<RecordingSink>();
    live_.attach_overlay(s, DeviceIdentity{device, member, "m" + std::to_string(member), role});
    return s;
  }
};

TEST_F(HubLiveState, AnOverlayGetsHelloThenThePushesInForceThatReachIt) {
  Push clan = make_push(1, PushKind::mute, PushScope::clan);
  clan.person_name = "Troll";
  Push other = make_push(2, PushKind::mute, PushScope::member);
  other.target_member = 99;
  Push lifted = make_push(3, PushKind::mute, PushScope::clan);
  // A lift time in the past is enough to keep this clan-wide push from a new overlay.
  lifted.lifted_at = 1;
  live_.load({clan, other, lifted}, {});
  auto s = attach(10, 5);
  ASSERT_GE(s->messages.size(), 2u);
  EXPECT_EQ(s->messages[0]["type"], "hello");
  EXPECT_EQ(s->messages[0]["protocol"], PROTOCOL_VERSION);
  EXPECT_EQ(s->messages[0]["member"]["name"], "m5");
  auto pushes = s->of("push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["push"]["id"], 1);
}

TEST_F(HubLiveState, ChannelPushesFollowThePlayerAndLiftsAreSentOnce) {
  auto officer = attach(1, 1, Role::officer);
  // Reported before any push, so the officer's hash "0f" is known when Pat's push lists who is
  // exempt, though the officer sits in another channel.
  live_.report(officer.get(), in_channel("Olga", "0f", "Lobby"));
  auto s = attach(2, 2);
  live_.push_created(make_push(7, PushKind::deafen, PushScope::channel));  // channel "" reaches no one
  Push brief = make_push(8, PushKind::deafen, PushScope::channel);
  brief.target_channel = "Briefing";
  live_.push_created(brief);
  EXPECT_TRUE(s->of("push").empty());
  live_.report(s.get(), in_channel("Pat", "aa", "Briefing"));
  auto pushes = s->of("push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["push"]["id"], 8);
  EXPECT_EQ(pushes[0]["push"]["exempt"], json::array({"0f"})) << "officers' hashes are spared";
  live_.report(s.get(), in_channel("Pat", "aa", "Briefing"));  // the same again changes nothing
  EXPECT_EQ(s->of("push").size(), 1u);
  // Leaving the target channel lifts push 8 for this overlay although the push itself is still in
  // force.
  live_.report(s.get(), in_channel("Pat", "aa", "Lobby"));
  ASSERT_EQ(s->of("lift").size(), 1u);
  live_.push_lifted(8);
  EXPECT_EQ(s->of("lift").size(), 1u) << "no second lift for a push it no longer has";

  Push timed = make_push(9, PushKind::deafen, PushScope::clan);
  timed.expires_at = unix_now() + 100;
  live_.push_created(timed);
  ASSERT_EQ(s->of("push").size(), 2u);
  EXPECT_TRUE(live_.expire(unix_now()).empty());
  // The expiry second itself counts as expired: at now the list is empty, at now + 100 it holds 9.
  // The second lift follows the one for push 8.
  EXPECT_EQ(live_.expire(unix_now() + 100), std::vector<int64_t>{9});
  EXPECT_EQ(s->of("lift").size(), 2u);
}

TEST_F(HubLiveState, TheMergedTreeReachesWatchersAndSubscribedOverlays) {
  auto watcher = std::make_shared<RecordingSink>();
  live_.attach_watcher(watcher, 1);
  ASSERT_EQ(watcher->of("tree").size(), 1u);
  auto s = attach(2, 2);
  auto quiet = attach(3, 3);
  live_.subscribe_tree(s.get(), true);
  live_.report(s.get(), in_channel("Pat", "aa", "Raid"));
  // The report's tree goes out from the io_context, so nothing new arrives until it runs.
  io_.run_for(std::chrono::milliseconds(200));
  auto trees = watcher->of("tree");
  ASSERT_GE(trees.size(), 2u);
  EXPECT_EQ(trees.back()["tree"]["channels"][0]["name"], "Raid");
  EXPECT_EQ(trees.back()["tree"]["channels"][0]["people"][0]["member"], "m2");
  EXPECT_FALSE(s->of("tree").empty());
  EXPECT_TRUE(quiet->of("tree").empty());
  // Device 3 is connected but has reported no channel, so its member is listed apart from the
  // tree.
  EXPECT_EQ(live_.tree_json(false)["overlay_only"], json::array({"m3"}));

  live_.detach_overlay(s.get());
  // A context that ran out of work stays stopped, and run_for would return at once without this.
  io_.restart();
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(live_.tree_json(true)["channels"].empty());
}

TEST_F(HubLiveState, ClosingByDeviceOrMember) {
  auto a = attach(1, 5), b = attach(2, 5), c = attach(3, 6);
  auto page = std::make_shared<RecordingSink>();
  live_.attach_watcher(page, 5);
  live_.close_device(1);
  EXPECT_EQ(a->closed, 4001);
  EXPECT_EQ(b->closed, 0);
  // Reaches the member's remaining overlay and his page alike, with a code distinct from the 4001
  // of a single device.
  live_.close_member(5);
  EXPECT_EQ(b->closed, 4002);
  EXPECT_EQ(page->closed, 4002);
  EXPECT_EQ(c->closed, 0);
}

}  // namespace
}  // namespace veskar::hub
