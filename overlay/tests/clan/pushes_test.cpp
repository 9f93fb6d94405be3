// The push layer over scripted views: each step changes the pushes, the view, the time or the
// player's own choice, and names the commands that must follow and the labels then shown.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/clan/pushes.h"

namespace veskar::overlay::clan {

// Drives a PushLayer through scripted steps and checks, after each one, the mute commands it
// returns, the labels of the sessions in view and the notice. A step edits a World, whose view,
// clock and stored mutes are what the layer works from; run then applies the layer once and
// compares. One World lives through a whole script, so what a step expects depends on the steps
// before it. The last test stands apart and checks parse_push from JSON to an optional push. The
// printer here makes a failed comparison of commands readable.
void PrintTo(const MuteCommand &c, std::ostream *os) {
  *os << "mute " << c.session << " " << c.mute;
}

namespace {

using Kind = ClanPush::Kind;

// Sessions: 1 the player (channel 10), 2 Ann (officer, hash "a0"), 3 Bo ("b0"), 4 Cy (channel 20,
// no hash there: the snapshot has none outside the player's channel).
PluginView base_view() {
  PluginView v;
  v.plugin_connected = true;
  v.local_audio = true;
  v.local_sess = 1;
  v.local_ch = 10;
  v.channels = {{10, "Raid"}, {20, "AFK"}};
  // Cy's empty hash leaves his name as the only thing a mute can match until a step gives him a
  // hash.
  v.users = {{1, {"Me", 10, false, false, "e0", false}},
             {2, {"Ann", 10, false, false, "a0", false}},
             {3, {"Bo", 10, false, false, "b0", false}},
             {4, {"Cy", 20, false, false, "", false}}};
  return v;
}

// Sets no exempt hashes and no end time, so the clock never ends such a push; a script has to lift
// it, leave it out of a new list or clear the layer.
ClanPush mute_push(std::int64_t id, std::string name, std::string hash, std::string by = "Ann") {
  return {id, Kind::mute, std::move(by), std::move(name), std::move(hash), {}, std::nullopt};
}
// Exempts only hash "a0", which is Ann. Over the base view that leaves Bo alone to be muted:
// session 1 is the player and Cy sits in channel 20.
ClanPush deafen_push(std::int64_t id, std::optional<std::int64_t> until = std::nullopt) {
  return {id, Kind::deafen, "Ann", "", "", {"a0"}, until};
}

struct World {
  std::set<std::string> own_mutes;  // the player's stored mutes, by person key
  PluginView view = base_view();
  std::int64_t now = 1000;
  // The callback captures this and looks up own_mutes at the time of the call, so a mute added by
  // setup counts. A World has to stay where it was built, since a copy's callback would still
  // point at the old object.
  PushLayer layer{[this](const std::string &key) { return own_mutes.count(key) != 0; }};
};

struct Step {
  const char *what;
  std::function<void(World &)> act;
  // Compared whole and in order; an empty list means the step must send nothing, not that the
  // commands go unchecked.
  std::vector<MuteCommand> commands;
  std::map<std::uint32_t, std::string> labels;  // every session with a label
  std::string notice;
};

// Plays one script against a fresh World. The optional setup runs before the first step, for state
// that must exist before the layer sees its first push.
void run(const char *name, std::vector<Step> steps, std::function<void(World &)> setup = {}) {
  SCOPED_TRACE(name);
  World w;
  if (setup) setup(w);
  for (const auto &step : steps) {
    SCOPED_TRACE(step.what);
    step.act(w);
    // apply comes before the labels and the notice are read, so both are checked against the view
    // and time this step has just set.
    EXPECT_EQ(w.layer.apply(w.view, w.now), step.commands);
    std::map<std::uint32_t, std::string> labels;
    // Only sessions still in the view are asked, and only non-empty labels are kept, so a label on
    // a session the step does not list fails the comparison.
    for (const auto &[session, user] : w.view.users)
      if (auto l = w.layer.label(session); !l.empty()) labels[session] = l;
    EXPECT_EQ(labels, step.labels);
    EXPECT_EQ(w.layer.notice(), step.notice);
  }
}

TEST(ClanLinkPushes, MutePushesAreALayerAboveTheOwnMutes) {
  run("mute by hash, lifted", {{"push",
                                [](World &w) { w.layer.add(mute_push(7, "Bo", "b0")); },
                                {{3, true}},
                                {{3, "Muted by Ann"}},
                                ""},
                               {"same view again", [](World &) {}, {}, {{3, "Muted by Ann"}}, ""},
                               {"lift", [](World &w) { w.layer.lift(7); }, {{3, false}}, {}, ""}});

  // The stored key "b0" is Bo's hash. The label still appears while the push holds, though no
  // command goes out, and the lift must not unmute him.
  run("the player had muted him himself: nothing sent either way, and he stays muted after",
      {{"push", [](World &w) { w.layer.add(mute_push(7, "Bo", "b0")); }, {}, {{3, "Muted by Ann"}}, ""},
       {"lift", [](World &w) { w.layer.lift(7); }, {}, {}, ""}},
      [](World &w) { w.own_mutes.insert("b0"); });

  // Push 8 carries hash "c0" while the view shows Cy without one, so matching on the hash alone
  // would miss him.
  run("outside the player's channel the name finds him; his reconnect (new session) is muted again",
      {{"push",
        [](World &w) { w.layer.add(mute_push(8, "Cy", "c0", "Dax")); },
        {{4, true}},
        {{4, "Muted by Dax"}},
        ""},
       {"reconnects as 9",
        [](World &w) {
          w.view.users.erase(4);
          // The push has not changed, yet the new session needs its own command. Nothing is
          // expected for session 4, which has left the view.
          w.view.users[9] = {"Cy", 10, false, false, "c0", false};
        },
        {{9, true}},
        {{9, "Muted by Dax"}},
        ""},
       {"leaves the server", [](World &w) { w.view.users.erase(9); }, {}, {}, ""},
       {"lift while he is away", [](World &w) { w.layer.lift(8); }, {}, {}, ""}});

  // Name and hash both match session 1, so only the check against the local session keeps the
  // player out.
  run("a push naming the player himself never mutes him",
      {{"push", [](World &w) { w.layer.add(mute_push(7, "Me", "e0")); }, {}, {}, ""}});
}

TEST(ClanLinkPushes, DeafenQuietsTheChannelButTheOfficersAndFollowsWhoIsThere) {
  // The clock starts at 1000 and the last step sets it to exactly 1060, so a push whose end equals
  // the current time no longer holds. Bo was released when he left the channel, which leaves only
  // session 4 to unmute.
  run("deafen with an end time", {{"deafen",
                                   [](World &w) { w.layer.add(deafen_push(5, 1060)); },
                                   {{3, true}},
                                   {{3, "Muted by Ann"}},
                                   "Quiet: Ann is briefing"},
                                  {"Cy joins the channel",
                                   [](World &w) {
                                     // Moving into the player's channel is enough to be muted: the
                                     // push is not sent again, and "c0" is not among the exempt
                                     // hashes.
                                     w.view.users[4].ch = 10;
                                     w.view.users[4].hash = "c0";
                                   },
                                   {{4, true}},
                                   {{3, "Muted by Ann"}, {4, "Muted by Ann"}},
                                   "Quiet: Ann is briefing"},
                                  {"Bo walks out",
                                   [](World &w) { w.view.users[3].ch = 20; },
                                   {{3, false}},
                                   {{4, "Muted by Ann"}},
                                   "Quiet: Ann is briefing"},
                                  {"time is up", [](World &w) { w.now = 1060; }, {{4, false}}, {}, ""}});
}

TEST(ClanLinkPushes, ThePlayersUnmuteWinsUntilTheNextPush) {
  // The player's unmute drops the label but expects no command from the layer. It waives only the
  // pushes in force at that moment: push 9 comes later and mutes Bo again. Lifting push 7 then
  // changes nothing, and only the lift of push 9 sends the unmute.
  run("unmute, then a new push",
      {{"push",
        [](World &w) { w.layer.add(mute_push(7, "Bo", "b0")); },
        {{3, true}},
        {{3, "Muted by Ann"}},
        ""},
       {"the player unmutes Bo", [](World &w) { EXPECT_TRUE(w.layer.player_unmute(3)); }, {}, {}, ""},
       {"nothing changes on later views", [](World &w) { w.view.talking = {3}; }, {}, {}, ""},
       {"a new push holds him again",
        [](World &w) { w.layer.add(deafen_push(9)); },
        {{3, true}},
        {{3, "Muted by Ann"}},
        "Quiet: Ann is briefing"},
       {"the first push lifted: the deafen still holds",
        [](World &w) { w.layer.lift(7); },
        {},
        {{3, "Muted by Ann"}},
        "Quiet: Ann is briefing"},
       {"all lifted", [](World &w) { w.layer.lift(9); }, {{3, false}}, {}, ""},
       {"unmute of someone no push holds",
        [](World &w) { EXPECT_FALSE(w.layer.player_unmute(2)); },
        {},
        {},
        ""}});
}

TEST(ClanLinkPushes, ReconnectingAndLosingMumble) {
  // An empty view gives no commands or labels, but the pushes stay in force, as the notice shows.
  // When the base view returns, Bo must be muted afresh although no push has changed.
  run("the hub's list after a reconnect, then Mumble goes away and comes back",
      {{"pushes in force",
        [](World &w) {
          // Both pushes cover Bo, yet one command is expected: commands follow the change in a
          // session's state, not the number of pushes.
          w.layer.set_pushes({mute_push(7, "Bo", "b0"), deafen_push(8)});
        },
        {{3, true}},
        {{3, "Muted by Ann"}},
        "Quiet: Ann is briefing"},
       {"list without the mute: the deafen still holds Bo",
        [](World &w) { w.layer.set_pushes({deafen_push(8)}); },
        {},
        {{3, "Muted by Ann"}},
        "Quiet: Ann is briefing"},
       {"Mumble disconnected", [](World &w) { w.view = PluginView{}; }, {}, {}, "Quiet: Ann is briefing"},
       {"Mumble back",
        [](World &w) { w.view = base_view(); },
        {{3, true}},
        {{3, "Muted by Ann"}},
        "Quiet: Ann is briefing"},
       {"unlinked", [](World &w) { w.layer.clear(); }, {{3, false}}, {}, ""}});
}

TEST(ClanLinkPushes, AReconnectKeepsWhatTheHubSendsAgainAndLiftsTheRest) {
  run("two pushes held, one waived; after the reconnect the hub sends only the waived one again",
      {{"pushes",
        [](World &w) {
          w.layer.add(mute_push(7, "Bo", "b0"));
          w.layer.add(mute_push(8, "Cy", ""));
        },
        {{3, true}, {4, true}},
        {{3, "Muted by Ann"}, {4, "Muted by Ann"}},
        ""},
       {"the player unmutes Bo", [](World &w) { w.layer.player_unmute(3); }, {}, {{4, "Muted by Ann"}}, ""},
       {"hello, push 7 again, synced",
        [](World &w) {
          // Pushes added between begin_sync and end_sync are the ones that remain. Push 7 comes
          // back under the same id and keeps the player's waiver, so Bo gets neither command nor
          // label; push 8 is not repeated, so end_sync drops it and session 4 is unmuted.
          w.layer.begin_sync();
          w.layer.add(mute_push(7, "Bo", "b0"));
          w.layer.end_sync();
        },
        {{4, false}},
        {},
        ""}});
}

TEST(ClanLinkPushes, ParsesTheHubsPushes) {
  using nlohmann::json;
  // A null expires_at has to come out as no end time, which is what mute_push builds.
  const auto mute = parse_push(json::parse(
      R"({"id":7,"kind":"mute","scope":"clan","by":"Ann","created_at":1,"expires_at":null,"person":{"name":"Bo","hash":"b0"}})"));
  ASSERT_TRUE(mute);
  EXPECT_EQ(*mute, mute_push(7, "Bo", "b0"));
  // The empty entry in the exempt list must be dropped, leaving just "a0". The view uses the same
  // empty text for a user whose hash is not known.
  const auto deafen = parse_push(json::parse(
      R"({"id":5,"kind":"deafen","scope":"channel","channel":"Raid","by":"Ann","expires_at":1060,"exempt":["a0",""]})"));
  ASSERT_TRUE(deafen);
  EXPECT_EQ(*deafen, deafen_push(5, 1060));
  // Each text is valid JSON, so the refusal has to come from parse_push, as an empty result and
  // not an exception: no id, no person, a person with neither name nor hash, an unknown kind, an
  // array, and an id given as text.
  for (const char *bad : {R"({"kind":"mute","person":{"name":"Bo"}})", R"({"id":1,"kind":"mute"})",
                          R"({"id":1,"kind":"mute","person":{}})", R"({"id":1,"kind":"shout"})", R"([])",
                          R"({"id":"1","kind":"deafen"})"})
    EXPECT_FALSE(parse_push(json::parse(bad))) << bad;
}

}  // namespace
}  // namespace veskar::overlay::clan
