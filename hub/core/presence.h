// An overlay's presence report and the merge of all reports into the clan's live channel tree.
// Pure values and a pure function: the live state (http/live_state) calls merge_presence under its
// own lock and shares the result; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskar::hub {

struct MumbleUser {
  std::string name;
  std::string hash;  // certificate hash, lower-case hex; empty when the overlay did not see one
  std::string channel;
  bool talking = false;
  bool operator==(const MumbleUser &) const = default;
};

// What one overlay's snapshot holds. `channel` is the player's own channel; none when his Mumble is
// not connected (he is then "online in the overlay only").
struct PresenceReport {
  std::string self_name;
  std::string self_hash;
  std::optional<std::string> channel;
  std::vector<std::string> channels;
  std::vector<MumbleUser> users;
  bool operator==(const PresenceReport &) const = default;
};

// One linked PC as the merge sees it: whose it is, when its last report came, and the report.
struct PresenceSource {
  int64_t member_id = 0;
  std::string member_name;
  int64_t received_ms = 0;  // a clock that only grows; the freshest report wins where reports disagree
  std::shared_ptr<const PresenceReport> report;  // none until the first report; shared, never changed
};

struct TreePerson {
  std::string name;
  std::string hash;
  std::string member;  // the member's name when the hash is a member's, else empty
  bool talking = false;
};

struct TreeChannel {
  std::string name;
  std::vector<TreePerson> people;  // sorted by name
};

struct ChannelTree {
  std::vector<TreeChannel> channels;      // sorted by name, every channel any report named
  std::vector<std::string> overlay_only;  // members online in an overlay but not on Mumble, sorted
};

// Merges every source. A person is the same person in two reports when the certificate hashes match,
// or, both hashes being empty, the names do. Where reports disagree about a person's channel or talking
// the most recently received report wins. A member is known by the hash his own overlay reports as its
// player's, or by `member_hashes` (hash -> member name) that the storage remembers from earlier reports.
ChannelTree merge_presence(const std::vector<PresenceSource> &sources,
                           const std::map<std::string, std::string> &member_hashes);

// The tree as JSON; the public form leaves out certificate hashes.
nlohmann::json tree_to_json(const ChannelTree &tree, bool with_hashes);

}  // namespace veskar::hub
