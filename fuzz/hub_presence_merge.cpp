// Reports of several overlays made from arbitrary bytes, merged: every person appears once, in a
// channel the reports named, channels and people come out sorted, and the order of the sources
// changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/presence.h"

using namespace veskar::hub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Small alphabets, so that reports share people and channels.
  auto name = [&] { return std::string(1, static_cast<char>('a' + input.ConsumeIntegralInRange(0, 5))); };
  auto hash = [&] {
    int h = input.ConsumeIntegralInRange(0, 4);
    return h == 0 ? std::string() : std::string(1, static_cast<char>('0' + h));
  };
  std::vector<PresenceSource> sources;
  const int count = input.ConsumeIntegralInRange(0, 6);
  for (int s = 0; s < count; ++s) {
    PresenceSource src;
    src.member_id = input.ConsumeIntegralInRange(1, 3);
    src.member_name = "m" + std::to_string(src.member_id);
    // Distinct times: with equal times the order of the sources would rightly decide.
    src.received_ms = s * 10 + input.ConsumeIntegralInRange(0, 9);
    if (input.ConsumeBool()) {
      PresenceReport r;
      r.self_name = name();
      r.self_hash = hash();
      if (input.ConsumeBool()) {
        r.channel = "c" + name();
        const int users = input.ConsumeIntegralInRange(0, 6);
        for (int u = 0; u < users; ++u)
          r.users.push_back(
              {name(), hash(), input.ConsumeBool() ? *r.channel : "c" + name(), input.ConsumeBool()});
        if (input.ConsumeBool()) r.channels.push_back("c" + name());
      }
      src.report = std::make_shared<const PresenceReport>(std::move(r));
    }
    sources.push_back(std::move(src));
  }
  std::map<std::string, std::string> known;
  if (input.ConsumeBool()) known[hash()] = "known";

  ChannelTree tree = merge_presence(sources, known);
  std::set<std::string> named;
  for (const auto &s : sources)
    if (s.report && s.report->channel) {
      named.insert(*s.report->channel);
      for (const auto &c : s.report->channels) named.insert(c);
      for (const auto &u : s.report->users) named.insert(u.channel);
    }
  std::set<std::string> people;
  for (size_t i = 0; i < tree.channels.size(); ++i) {
    const auto &c = tree.channels[i];
    if (!named.count(c.name)) std::abort();
    if (i > 0 && !(tree.channels[i - 1].name < c.name)) std::abort();
    for (size_t j = 0; j < c.people.size(); ++j) {
      const auto &p = c.people[j];
      if (!people.insert(p.hash.empty() ? "n:" + p.name : "h:" + p.hash).second) std::abort();
      if (j > 0 && c.people[j - 1].name > p.name) std::abort();
    }
  }
  std::reverse(sources.begin(), sources.end());
  if (tree_to_json(merge_presence(sources, known), true) != tree_to_json(tree, true)) std::abort();
  return 0;
}
