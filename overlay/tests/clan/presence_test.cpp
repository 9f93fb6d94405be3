#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/clan/presence.h"

namespace veskar::overlay::clan {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

PluginView raid_view() {
  PluginView v;
  v.plugin_connected = true;
  v.local_sess = 5;
  v.local_ch = 10;
  v.channels = {{0, "Root"}, {10, "Raid"}, {20, "AFK"}};
  v.users = {{2, {"Zed", 20, false, false, "", false}},
             {5, {"AliceM", 10, false, false, "AA11", false}},
             {7, {"Bo", 10, false, false, "b0", true}}};
  v.talking = {5};
  v.whisper_shout = {7};
  return v;
}

TEST(ClanLinkPresence, TheReportHoldsWhatTheSnapshotHoldsOwnChannelFirst) {
  const auto text = presence_report(raid_view(), "", "");
  ASSERT_TRUE(text);
  const json expected =
      json::parse(R"({"type":"presence","self":{"name":"AliceM","hash":"aa11"},"channel":"Raid",
    "channels":["Root","Raid","AFK"],
    "users":[{"name":"AliceM","hash":"aa11","channel":"Raid","talking":true},
             {"name":"Bo","hash":"b0","channel":"Raid","talking":true},
             {"name":"Zed","hash":"","channel":"AFK","talking":false}]})");
  EXPECT_EQ(json::parse(*text), expected);
}

TEST(ClanLinkPresence, NotOnMumble) {
  PresenceReporter r;
  r.connection_opened();
  r.on_view(PluginView{});  // never on Mumble: no name to report, nothing sent
  EXPECT_EQ(r.state(), PresenceReporter::State::not_on_mumble);
  EXPECT_FALSE(r.take(PresenceReporter::Time{} + 1s));

  r.on_view(raid_view());
  EXPECT_EQ(r.state(), PresenceReporter::State::on_mumble);
  ASSERT_TRUE(r.take(PresenceReporter::Time{} + 2s));
  PluginView gone;  // Mumble disconnected: the hub learns he is in the overlay only
  r.on_view(gone);
  const auto text = r.take(PresenceReporter::Time{} + 3s);
  ASSERT_TRUE(text);
  EXPECT_EQ(json::parse(*text),
            json::parse(R"({"type":"presence","self":{"name":"AliceM","hash":"aa11"},"channel":null})"));
  EXPECT_EQ(r.state(), PresenceReporter::State::not_on_mumble);
}

TEST(ClanLinkPresence, OnlyOnChangeAtMostTwiceASecond) {
  // Each step: at this time (ms), maybe a view change ('t' Bo stops talking, 'm' moves, '-' none),
  // maybe a connection event ('o' opened, 'c' closed, 'r' refresh), and whether a report leaves.
  struct Step {
    int at_ms;
    char change;
    char event;
    bool sent;
  } steps[] = {
      {0, '-', '-', false},                             // not connected yet
      {10, '-', 'o', true},                             // the first report right after opening
      {20, '-', '-', false},                            // unchanged
      {100, 't', '-', false},                           // changed, but under 500 ms since the last
      {509, '-', '-', false},  {510, '-', '-', true},   // the gap has passed: the newest state goes
      {600, 'm', '-', false},  {700, '-', 'c', false},  // closed: nothing until the next connection
      {2000, '-', 'o', true},                           // reopened: at once, whatever was sent before
      {2600, '-', 'r', true},                           // the refresh hook: the same report once more
      {3200, '-', '-', false},
  };
  PresenceReporter r;
  PluginView view = raid_view();
  r.on_view(view);
  for (const auto &s : steps) {
    SCOPED_TRACE(s.at_ms);
    if (s.change == 't') view.whisper_shout.clear();
    if (s.change == 'm') view.users[7].ch = 20;
    if (s.change != '-') r.on_view(view);
    if (s.event == 'o') r.connection_opened();
    if (s.event == 'c') r.connection_closed();
    if (s.event == 'r') r.refresh();
    const auto now = PresenceReporter::Time{} + std::chrono::milliseconds(s.at_ms);
    if (!s.sent && r.due()) {
      EXPECT_GT(*r.due(), now);
    }
    EXPECT_EQ(r.take(now).has_value(), s.sent);
  }
}

TEST(ClanLinkPresence, NamesAndSizesAreMadeFitForTheHub) {
  EXPECT_EQ(fit_name("Bo\x01\x7f\n"), "Bo");
  EXPECT_EQ(fit_name("ab\xff"), "ab\xEF\xBF\xBD");
  EXPECT_EQ(fit_name(std::string(127, 'x') + "\xC3\xA9"), std::string(127, 'x'));  // é would cross 128
  EXPECT_EQ(fit_name(std::string(200, 'y')).size(), 128u);
  EXPECT_EQ(fit_hash("AbC123"), "abc123");
  EXPECT_EQ(fit_hash("not-hex"), "");
  EXPECT_EQ(fit_hash(std::string(129, 'a')), "");

  // A huge server: 1500 users with the longest names, the player's channel last in session order.
  PluginView v;
  v.plugin_connected = true;
  v.local_sess = 1;
  v.local_ch = 1;
  for (std::uint32_t c = 0; c < 1200; ++c)
    v.channels[c] = "channel " + std::to_string(c) + std::string(100, 'c');
  for (std::uint32_t u = 1; u <= 1500; ++u)
    v.users[u] = {std::to_string(u) + std::string(120, '"'),
                  u > 1400 || u == 1 ? 1u : 2u,
                  false,
                  false,
                  std::string(128, 'f'),
                  false};
  const auto text = presence_report(v, "", "");
  ASSERT_TRUE(text);
  EXPECT_LE(text->size(), PresenceReporter::MAX_MESSAGE);
  const json msg = json::parse(*text);
  EXPECT_LE(msg["channels"].size(), 1000u);
  EXPECT_LE(msg["users"].size(), 1000u);
  // About 90 such users fit; the 101 beside the player come first.
  ASSERT_GT(msg["users"].size(), 50u);
  for (std::size_t i = 0; i < msg["users"].size(); ++i)
    EXPECT_EQ(msg["users"][i]["channel"], v.channels[1]) << i;
}

}  // namespace
}  // namespace veskar::overlay::clan
