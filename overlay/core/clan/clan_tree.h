// The clan's live channel tree as the hub sends it in its `tree` messages, as typed values: channels in
// the hub's order with their people, each person marked when he is a clan member and while he talks,
// and the members whose overlay is connected off Mumble. Built from the message's JSON by a parser that
// never throws and skips what it cannot read (a newer hub may add fields; a damaged entry costs that
// entry only), then ordered for the player: his own channel first, himself marked. Plain values and pure
// functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskar::overlay {

struct PluginView;

namespace clan {

struct TreePerson {
  std::string name;    // the Mumble name
  std::string hash;    // the certificate hash; empty when the hub does not know it
  std::string member;  // the member's name on the hub; empty: not a clan member
  bool talking = false;
  bool self = false;  // the player himself (set by order_for_player)
  bool operator==(const TreePerson &) const = default;
};

struct TreeChannel {
  std::string name;
  std::vector<TreePerson> people;
  bool own = false;  // the player's own channel (set by order_for_player)
  bool operator==(const TreeChannel &) const = default;
};

struct ClanTree {
  std::vector<TreeChannel> channels;
  std::vector<std::string> overlay_only;  // members online in the overlay but not on Mumble
  bool operator==(const ClanTree &) const = default;
};

// The `tree` object of a `tree` message. A channel without a name, a person without a name, or an entry
// that is not an object is left out; a field of the wrong type takes its default.
ClanTree parse_clan_tree(const nlohmann::json &tree);

// The player's channel (named `own_channel`) moved to the front, the others kept in the hub's order, and
// the player marked: the person whose certificate hash is `self_hash`, or, where either side has no hash,
// the one named `self_name` in his own channel (names are unique on one server). Empty names mark nothing.
ClanTree order_for_player(ClanTree tree, std::string_view own_channel, std::string_view self_name,
                          std::string_view self_hash);
// The same with the player's channel, name and hash read from the plugin's view (nothing while the
// plugin is not on a server).
ClanTree order_for_player(ClanTree tree, const PluginView &view);

}  // namespace clan
}  // namespace veskar::overlay
