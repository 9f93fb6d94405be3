/*
 * Merges what several overlays report into one channel tree, with each person listed once. A first
 * pass over the sources ties certificate hashes to members, a second collects channels and the
 * newest sighting of each person, and then people are given their members and sorted into
 * channels. Members with an overlay who were not found on Mumble are listed apart. Ordered maps
 * and sets keep the output order steady.
 */
#include "core/presence.h"

#include <algorithm>
#include <set>

namespace veskar::hub {
namespace {

struct Seen {
  TreePerson person;
  std::string channel;
  int64_t at = 0;
};

// The hash identifies a person even when reports give different names; the prefixes keep a name
// from matching another person's hash.
std::string person_key(const std::string &name, const std::string &hash) {
  return hash.empty() ? "n:" + name : "h:" + hash;
}

}  // namespace

ChannelTree merge_presence(const std::vector<PresenceSource> &sources,
                           const std::map<std::string, std::string> &member_hashes) {
  // Stored hashes are the base, and a hash that an overlay reports as its own overrides them.
  std::map<std::string, std::string> members = member_hashes;
  // Two members whose overlays report the same certificate: the freshest report names its member, so
  // the result does not hang on the order of the sources.
  std::map<std::string, int64_t> claimed_at;
  for (const auto &s : sources) {
    if (!s.report || s.report->self_hash.empty()) continue;
    auto [it, fresh] = claimed_at.emplace(s.report->self_hash, s.received_ms);
    if (!fresh && it->second > s.received_ms) continue;
    it->second = s.received_ms;
    members[s.report->self_hash] = s.member_name;
  }

  std::set<std::string> channel_names;
  std::map<std::string, Seen> people;
  std::set<std::string> on_mumble_members;
  std::set<std::string> overlay_members;

  auto see = [&](const std::string &name, const std::string &hash, const std::string &channel, bool talking,
                 int64_t at) {
    Seen &seen = people[person_key(name, hash)];
    // An empty name marks an entry just created. Otherwise the newer report wins whole: seen in
    // Lobby at 1000 and in Arena at 2000, a person appears in Arena only, with the talking state
    // of that report.
    if (!seen.person.name.empty() && seen.at > at) return;
    seen.person.name = name;
    seen.person.hash = hash;
    seen.person.talking = talking;
    seen.channel = channel;
    seen.at = at;
  };

  for (const auto &s : sources) {
    overlay_members.insert(s.member_name);
    // A source without a channel adds nobody to the tree, but its member stays a candidate for
    // overlay_only and its hash has already been linked above.
    if (!s.report || !s.report->channel) continue;
    on_mumble_members.insert(s.member_name);
    const PresenceReport &r = *s.report;
    channel_names.insert(*r.channel);
    for (const auto &c : r.channels) channel_names.insert(c);
    bool self_listed = false;
    for (const auto &u : r.users) {
      channel_names.insert(u.channel);
      see(u.name, u.hash, u.channel, u.talking, s.received_ms);
      if (u.name == r.self_name && u.hash == r.self_hash) self_listed = true;
    }
    // A snapshot always holds its own player, but a report that leaves him out must not hide him.
    if (!self_listed && !r.self_name.empty()) see(r.self_name, r.self_hash, *r.channel, false, s.received_ms);
  }

  std::map<std::string, TreeChannel> by_name;
  // Channels are entered before the people, so those with nobody in them are shown too.
  for (const auto &n : channel_names) by_name[n].name = n;
  for (auto &[key, seen] : people) {
    auto m = seen.person.hash.empty() ? members.end() : members.find(seen.person.hash);
    if (m != members.end()) {
      seen.person.member = m->second;
      // Another player's report is enough to count a member as on Mumble, even if his own overlay
      // reports no channel.
      on_mumble_members.insert(m->second);
    }
    by_name[seen.channel].people.push_back(seen.person);
  }

  ChannelTree tree;
  for (auto &[name, channel] : by_name) {
    std::sort(channel.people.begin(), channel.people.end(), [](const TreePerson &a, const TreePerson &b) {
      // The hash decides between people of the same name, so their order does not change from one
      // merge to the next.
      return a.name != b.name ? a.name < b.name : a.hash < b.hash;
    });
    tree.channels.push_back(std::move(channel));
  }
  for (const auto &m : overlay_members)
    if (!on_mumble_members.count(m)) tree.overlay_only.push_back(m);
  return tree;
}

nlohmann::json tree_to_json(const ChannelTree &tree, bool with_hashes) {
  nlohmann::json channels = nlohmann::json::array();
  for (const auto &c : tree.channels) {
    nlohmann::json people = nlohmann::json::array();
    for (const auto &p : c.people) {
      nlohmann::json j = {{"name", p.name}, {"talking", p.talking}};
      // A person tied to no member gets null, not an empty string.
      j["member"] = p.member.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.member);
      if (with_hashes) j["hash"] = p.hash;
      people.push_back(std::move(j));
    }
    channels.push_back({{"name", c.name}, {"people", std::move(people)}});
  }
  return {{"channels", std::move(channels)}, {"overlay_only", tree.overlay_only}};
}

}  // namespace veskar::hub
