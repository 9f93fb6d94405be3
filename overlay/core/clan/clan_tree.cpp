/*
 * Turns the hub's JSON into plain values and arranges them for the player. The small readers test
 * presence and type before converting, so a wrong field gives an empty text, false or no list
 * instead of an exception. Parsing leaves own and self false; order_for_player() sets them on its
 * own copy, with the player's channel, name and hash taken from the plugin view.
 */
#include "core/clan/clan_tree.h"

#include <algorithm>

#include "core/clan/presence.h"
#include "core/plugin_view.h"

namespace veskar::overlay::clan {

namespace {
using nlohmann::json;

std::string text_of(const json &j, const char *key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const json &j, const char *key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

const json *array_of(const json &j, const char *key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_array() ? &*it : nullptr;
}
}  // namespace

ClanTree parse_clan_tree(const json &tree) {
  ClanTree out;
  if (!tree.is_object()) return out;
  if (const json *channels = array_of(tree, "channels")) {
    for (const json &c : *channels) {
      if (!c.is_object()) continue;
      TreeChannel channel{text_of(c, "name"), {}, false};
      // The name identifies a channel later on, so a nameless one is dropped together with its
      // people. A channel without people stays.
      if (channel.name.empty()) continue;
      if (const json *people = array_of(c, "people"))
        for (const json &p : *people) {
          if (!p.is_object()) continue;
          TreePerson person{text_of(p, "name"), text_of(p, "hash"), text_of(p, "member"),
                            flag_of(p, "talking"), false};
          if (!person.name.empty()) channel.people.push_back(std::move(person));
        }
      out.channels.push_back(std::move(channel));
    }
  }
  if (const json *only = array_of(tree, "overlay_only"))
    for (const json &m : *only)
      if (m.is_string() && !m.get<std::string>().empty()) out.overlay_only.push_back(m.get<std::string>());
  return out;
}

ClanTree order_for_player(ClanTree tree, std::string_view own_channel, std::string_view self_name,
                          std::string_view self_hash) {
  for (TreeChannel &c : tree.channels) {
    c.own = !own_channel.empty() && c.name == own_channel;
    // With both hashes known they alone decide, so a namesake with another certificate is not
    // marked. If either is missing, the name decides, and only within the player's own channel.
    for (TreePerson &p : c.people)
      p.self = !self_hash.empty() && !p.hash.empty() ? p.hash == self_hash
                                                     : c.own && !self_name.empty() && p.name == self_name;
  }
  // Stable: the rest keep the hub's order (by name).
  std::stable_partition(tree.channels.begin(), tree.channels.end(),
                        [](const TreeChannel &c) { return c.own; });
  return tree;
}

ClanTree order_for_player(ClanTree tree, const PluginView &view) {
  if (!view.plugin_connected) return order_for_player(std::move(tree), {}, {}, {});
  std::string channel, name, hash;
  // A channel or user missing from the view leaves its text empty, and empty texts mark nothing.
  if (const auto c = view.channels.find(view.local_ch); c != view.channels.end())
    channel = fit_name(c->second);
  if (const auto u = view.users.find(view.local_sess); u != view.users.end()) {
    // The view's values pass through fit_name() and fit_hash() first, because they are compared
    // for exact equality with the hub's.
    name = fit_name(u->second.name);
    hash = fit_hash(u->second.hash);
  }
  return order_for_player(std::move(tree), channel, name, hash);
}

}  // namespace veskar::overlay::clan
