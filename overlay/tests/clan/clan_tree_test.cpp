// The clan's channel tree from the hub's JSON, damaged input included, and its order for the player.
#include <gtest/gtest.h>

#include "core/clan/clan_tree.h"
#include "core/plugin_view.h"

namespace veskar::overlay::clan {
namespace {

using nlohmann::json;

// The parameters are not in the order of TreePerson's fields: hash comes last here, so that cases
// without one can leave it out.
TreePerson person(const char *name, const char *member = "", bool talking = false, const char *hash = "") {
  return TreePerson{name, hash, member, talking, false};
}

TEST(ClanTreeModel, ParsesTheHubsTreeAndSkipsWhatItCannotRead) {
  // Each text is valid JSON, since json::parse would throw otherwise; the damage lies in the
  // shapes and types. A bad element costs only itself: of the eight channels in the sixth case
  // just "Hill" is left. A person needs a usable name, while a hash of 12, a member of true or a
  // talking of "yes" falls back to its default and the person stays.
  const struct {
    const char *what;
    const char *tree;
    ClanTree want;
  } cases[] = {
      {"the protocol's example",
       R"({"channels":[{"name":"Raid","people":[
            {"name":"AliceM","hash":"aa11","member":"alice","talking":true},
            {"name":"Stranger","hash":"","member":null,"talking":false}]}],
          "overlay_only":["ben"]})",
       {{{"Raid", {person("AliceM", "alice", true, "aa11"), person("Stranger")}}}, {"ben"}}},
      {"empty", R"({"channels":[],"overlay_only":[]})", {}},
      {"no fields at all", R"({})", {}},
      {"unknown fields are skipped",
       R"({"channels":[{"name":"Raid","people":[{"name":"Ann","mood":"good"}],"topic":"x"}],"version":3})",
       {{{"Raid", {person("Ann")}}}, {}}},
      {"an empty channel stays",
       R"({"channels":[{"name":"Lobby","people":[]},{"name":"Raid"}]})",
       {{{"Lobby", {}}, {"Raid", {}}}, {}}},
      {"channels that are not objects or have no name go",
       R"({"channels":[7,"Raid",null,[],{"people":[{"name":"Ann"}]},{"name":""},{"name":5},{"name":"Hill"}]})",
       {{{"Hill", {}}}, {}}},
      {"people that are not objects or have no name go",
       R"({"channels":[{"name":"Raid","people":[1,"Ann",null,{},{"name":""},{"name":["Bo"]},{"name":"Cy"}]}]})",
       {{{"Raid", {person("Cy")}}}, {}}},
      {"fields of the wrong type take their defaults",
       R"({"channels":[{"name":"Raid","people":[{"name":"Ann","hash":12,"member":true,"talking":"yes"}]}]})",
       {{{"Raid", {person("Ann")}}}, {}}},
      {"people that are not a list",
       R"({"channels":[{"name":"Raid","people":{"name":"Ann"}}]})",
       {{{"Raid", {}}}, {}}},
      {"channels that are not a list", R"({"channels":{"name":"Raid"},"overlay_only":"ben"})", {}},
      {"overlay_only keeps its names only",
       R"({"overlay_only":["ben",3,"",null,"cy"]})",
       {{}, {"ben", "cy"}}},
      {"not an object", R"([{"name":"Raid"}])", {}},
      {"null", "null", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(parse_clan_tree(json::parse(c.tree)), c.want) << c.what;
}

// The hub's order by name, with the player's channel moved to the front and the player marked.
TEST(ClanTreeModel, ThePlayersOwnChannelComesFirstAndHeIsMarked) {
  const ClanTree hub{{{"Hill", {person("Ann", "ann", false, "a1")}},
                      {"Lobby", {}},
                      {"Raid", {person("Bo", "", false, ""), person("Me", "me", true, "3e3e")}}},
                     {}};
  // Writes a tree as one line, so that order and marks are compared together: brackets for the
  // player's own channel, a star for the player, a semicolon after each channel.
  auto names = [](const ClanTree &t) {
    std::string out;
    for (const TreeChannel &c : t.channels) {
      out += c.own ? "[" + c.name + "]" : c.name;
      for (const TreePerson &p : c.people) out += p.self ? " *" + p.name : " " + p.name;
      out += ";";
    }
    return out;
  };
  // When a hash is given it alone finds the player, in whichever channel he is: with "Cave", which
  // the tree lacks, Me is still marked in Raid though no channel is moved. The name counts only
  // without a hash, and only inside the given channel, so Ann in Hill is not marked for a player
  // in Lobby. The channels not moved keep the hub's order.
  const struct {
    const char *what, *channel, *name, *hash, *want;
  } cases[] = {
      {"by hash", "Raid", "Me", "3e3e", "[Raid] Bo *Me;Hill Ann;Lobby;"},
      {"the hash decides over the name", "Raid", "Ann", "3e3e", "[Raid] Bo *Me;Hill Ann;Lobby;"},
      {"a hash the tree does not hold marks nobody", "Raid", "Me", "ffff", "[Raid] Bo Me;Hill Ann;Lobby;"},
      {"without a hash by name, in his channel only", "Raid", "Bo", "", "[Raid] *Bo Me;Hill Ann;Lobby;"},
      {"a name in another channel is someone else", "Lobby", "Ann", "", "[Lobby];Hill Ann;Raid Bo Me;"},
      {"the first channel stays first", "Hill", "Ann", "a1", "[Hill] *Ann;Lobby;Raid Bo Me;"},
      {"a channel the tree does not hold", "Cave", "Me", "3e3e", "Hill Ann;Lobby;Raid Bo *Me;"},
      {"not on Mumble", "", "", "", "Hill Ann;Lobby;Raid Bo Me;"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(names(order_for_player(hub, c.channel, c.name, c.hash)), c.want) << c.what;

  // From the plugin's view: his channel's and his own name as presence reports them, and nothing at all
  // while the plugin is not on a server.
  PluginView view;
  view.plugin_connected = true;
  // Session 7 leads to the user "Me", and channel 4 to the name "Raid". His hash is 3E3E here and
  // 3e3e in the tree, so the match must not depend on case.
  view.local_sess = 7;
  view.local_ch = 4;
  view.channels = {{3, "Lobby"}, {4, "Raid"}};
  view.users = {{7, PluginUser{"Me", 4, false, false, "3E3E"}}};
  EXPECT_EQ(names(order_for_player(hub, view)), "[Raid] Bo *Me;Hill Ann;Lobby;");
  // Only the flag changes; the session, channel and user stay filled in, and must be ignored.
  view.plugin_connected = false;
  EXPECT_EQ(names(order_for_player(hub, view)), "Hill Ann;Lobby;Raid Bo Me;");
}

}  // namespace
}  // namespace veskar::overlay::clan
