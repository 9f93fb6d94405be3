/*
 * Keeps what is live in this instance: connected overlays, web page watchers, pushes in force,
 * channel music and the entries reported by other instances. The methods that send change this
 * state under mutex_, collect the messages in an Outbox and deliver them once the lock is
 * released. Presence changes do not rebuild the channel tree directly; they schedule a merge on
 * strand_, which sends the new tree only if its text differs. Changes to local overlays are also
 * published to the cluster, while events coming from there enter through methods that do not
 * publish again.
 */
#include "http/live_state.h"

#include <boost/asio/post.hpp>

#include "core/protocol.h"

namespace veskar::hub {

namespace asio = boost::asio;

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

LiveState::LiveState(asio::io_context &io, std::string clan_name)
    : strand_(asio::make_strand(io)), merge_timer_(strand_), clan_(std::move(clan_name)) {}

// Steady time, used for the age of reports. It means nothing outside this process, which is why
// remote reports are stamped on arrival and not with a time from their sender.
int64_t LiveState::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Call it without holding mutex_. Each entry shares ownership of its sink, so a connection
// detached in the meantime still exists when its message is sent.
void LiveState::deliver(Outbox &out) {
  for (auto &[sink, text] : out) sink->send(std::move(text));
  out.clear();
}

// The publisher is copied and then called outside the lock: it may make a database call, and the
// cluster's flush comes back for this mutex through local_report().
void LiveState::publish(const ClusterEvent &e) {
  std::function<void(const ClusterEvent &)> p;
  {
    MutexLock lock(mutex_);
    p = publisher_;
  }
  if (p) p(e);
}

void LiveState::set_cluster_publisher(std::function<void(const ClusterEvent &)> publish) {
  MutexLock lock(mutex_);
  publisher_ = std::move(publish);
}

// The pushes are replaced, but the hashes are added to those already known. Each hash maps to a
// member name and an officer flag.
void LiveState::load(std::vector<Push> pushes,
                     const std::vector<std::pair<std::string, std::pair<std::string, bool>>> &hashes) {
  MutexLock lock(mutex_);
  pushes_.clear();
  for (auto &p : pushes) pushes_[p.id] = std::move(p);
  for (const auto &[hash, who] : hashes) hashes_[hash] = who;
}

// Hashes whose officer flag is set. The caller holds mutex_.
std::vector<std::string> LiveState::exempt_hashes() {
  std::vector<std::string> out;
  for (const auto &[hash, who] : hashes_)
    if (who.second) out.push_back(hash);
  return out;
}

// Brings one overlay in line with pushes_, using o.delivered as the record of what it holds. The
// first pass lifts what is gone or no longer reaches the overlay, the second sends what newly
// does. If a channel change takes it out of a push's reach, the push is lifted and its id
// forgotten, so coming back sends it again. The caller holds mutex_ and delivers out afterwards.
void LiveState::reconcile(Overlay &o, int64_t now, Outbox &out) {
  std::optional<std::string> channel = o.report ? o.report->channel : std::nullopt;
  for (auto it = o.delivered.begin(); it != o.delivered.end();) {
    auto p = pushes_.find(*it);
    if (p == pushes_.end() || !push_reaches(p->second, o.who.member_id, channel, now)) {
      out.emplace_back(o.sink, std::make_shared<const std::string>(lift_message(*it)));
      it = o.delivered.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::string> exempt;
  bool exempt_ready = false;
  for (const auto &[id, push] : pushes_) {
    if (o.delivered.count(id) || !push_reaches(push, o.who.member_id, channel, now)) continue;
    // The exempt list is built at most once per call, and only when a deafen push is really about
    // to be sent.
    if (push.kind == PushKind::deafen && !exempt_ready) {
      exempt = exempt_hashes();
      exempt_ready = true;
    }
    out.emplace_back(o.sink, std::make_shared<const std::string>(push_message(push_to_json(push, exempt))));
    o.delivered.insert(id);
  }
}

void LiveState::attach_overlay(const std::shared_ptr<MessageSink> &sink, const DeviceIdentity &who) {
  Outbox out;
  {
    MutexLock lock(mutex_);
    Overlay &o = overlays_[sink.get()];
    o.sink = sink;
    o.who = who;
    o.received_ms = now_ms();
    // The order of messages matters: the greeting, then the pushes in force, then "synced", which
    // declares the set complete.
    out.emplace_back(sink, std::make_shared<const std::string>(hello_message(
                               clan_, who.member_name, role_name(who.role), HEARTBEAT_SECONDS)));
    reconcile(o, unix_now(), out);
    // Tells the overlay it now holds every push in force for it: any other it kept from before is stale.
    out.emplace_back(sink, std::make_shared<const std::string>(R"({"type":"synced"})"));
    schedule_merge();  // the member is now online in the overlay
  }
  deliver(out);
  publish({ClusterEvent::Kind::presence, who.device_id});
}

void LiveState::detach_overlay(const MessageSink *sink) {
  int64_t device = 0;
  {
    MutexLock lock(mutex_);
    auto it = overlays_.find(sink);
    // A sink that is already detached, or was never attached, publishes nothing.
    if (it == overlays_.end()) return;
    device = it->second.who.device_id;
    overlays_.erase(it);
    schedule_merge();
  }
  // The kind is only a hint. If the same device still has another overlay here, the flush finds it
  // through local_report() and writes it as present.
  publish({ClusterEvent::Kind::gone, device});
}

// Returns true when the report's own hash is new or now belongs to another member name. An
// unchanged report still refreshes its time and is published, but causes no merge and no messages.
bool LiveState::report(const MessageSink *sink, PresenceReport report) {
  Outbox out;
  bool new_hash = false;
  int64_t device = 0;
  {
    MutexLock lock(mutex_);
    auto it = overlays_.find(sink);
    if (it == overlays_.end()) return false;
    Overlay &o = it->second;
    device = o.who.device_id;
    if (!report.self_hash.empty()) {
      auto h = hashes_.find(report.self_hash);
      if (h == hashes_.end() || h->second.first != o.who.member_name) {
        hashes_[report.self_hash] = {o.who.member_name, is_officer(o.who.role)};
        new_hash = true;
      }
    }
    bool same = o.report && *o.report == report;
    // A new object is made and the old one left untouched, because merge_now() may be reading the
    // old one outside the lock.
    if (!same) o.report = std::make_shared<const PresenceReport>(std::move(report));
    o.received_ms = now_ms();
    if (!same) {
      // The report may name another channel, which changes both the pushes that reach this overlay
      // and the music it should show.
      reconcile(o, unix_now(), out);
      send_music(o, out);
      schedule_merge();
    }
  }
  deliver(out);
  publish({ClusterEvent::Kind::presence, device});
  return new_hash;
}

void LiveState::remote_report(const std::string &key, int64_t member_id, const std::string &member_name,
                              bool officer, std::optional<PresenceReport> report) {
  MutexLock lock(mutex_);
  // No report and no name means the overlay is gone. No report but a name means it is connected
  // and has not reported yet, so the entry stays.
  if (!report && member_name.empty()) {
    remotes_.erase(key);
  } else {
    Remote &r = remotes_[key];
    r.member_id = member_id;
    r.member_name = member_name;
    if (report && !report->self_hash.empty()) hashes_[report->self_hash] = {member_name, officer};
    r.report = report ? std::make_shared<const PresenceReport>(std::move(*report)) : nullptr;
    r.received_ms = now_ms();
  }
  schedule_merge();
}

void LiveState::drop_remote_instance(const std::string &instance) {
  MutexLock lock(mutex_);
  const std::string prefix = instance + "|";
  // Keys are "instance|device" and sorted, so one instance's entries lie next to each other. The
  // bar in the prefix keeps "ab" from also matching "abc|5".
  for (auto it = remotes_.lower_bound(prefix); it != remotes_.end() && it->first.rfind(prefix, 0) == 0;)
    it = remotes_.erase(it);
  schedule_merge();
}

void LiveState::keep_remote_instances(const std::set<std::string> &alive) {
  MutexLock lock(mutex_);
  bool changed = false;
  for (auto it = remotes_.begin(); it != remotes_.end();) {
    // The instance is the key's part before the bar: "A1|7" gives "A1".
    if (!alive.count(it->first.substr(0, it->first.find('|')))) {
      it = remotes_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) schedule_merge();
}

void LiveState::subscribe_tree(const MessageSink *sink, bool on) {
  Outbox out;
  {
    MutexLock lock(mutex_);
    auto it = overlays_.find(sink);
    if (it == overlays_.end()) return;
    it->second.tree = on;
    // Before the first merge there is no text to send; the overlay then gets the tree from that
    // merge.
    if (on && !tree_text_.empty())
      out.emplace_back(it->second.sink, std::make_shared<const std::string>(tree_text_));
  }
  deliver(out);
}

void LiveState::attach_watcher(const std::shared_ptr<MessageSink> &sink, int64_t member_id) {
  Outbox out;
  {
    MutexLock lock(mutex_);
    watchers_[sink.get()] = {sink, member_id};
    // A watcher gets a tree at once, even before the first merge, when it is made from the still
    // empty tree_.
    out.emplace_back(sink, std::make_shared<const std::string>(
                               tree_text_.empty() ? tree_message(tree_to_json(tree_, true)) : tree_text_));
    for (const auto &[channel, m] : music_)
      if (!m.empty()) out.emplace_back(sink, music_text(channel));
  }
  deliver(out);
}

void LiveState::detach_watcher(const MessageSink *sink) {
  MutexLock lock(mutex_);
  watchers_.erase(sink);
}

// Many changes share one merge, and merges start at least MERGE_GAP apart. If the last one is
// further back than that, the due time has already passed and the timer fires immediately. The
// caller holds mutex_.
void LiveState::schedule_merge() {
  if (merge_pending_) return;
  merge_pending_ = true;
  auto due = last_merge_ + MERGE_GAP;
  merge_timer_.expires_at(due);
  merge_timer_.async_wait([this](const boost::system::error_code &ec) {
    if (!ec) merge_now();
  });
}

void LiveState::merge_now() {
  // The sources are copied under the lock (the reports are shared, not copied); the merge and its
  // JSON are made outside it, so reports keep coming in meanwhile. Merges run one at a time on strand_.
  std::vector<PresenceSource> sources;
  std::map<std::string, std::string> names;
  {
    MutexLock lock(mutex_);
    // Cleared under the same lock that copies the sources, so a change arriving during the merge
    // schedules another one and is not lost.
    merge_pending_ = false;
    last_merge_ = std::chrono::steady_clock::now();
    sources.reserve(overlays_.size() + remotes_.size());
    for (const auto &[key, o] : overlays_)
      sources.push_back({o.who.member_id, o.who.member_name, o.received_ms, o.report});
    for (const auto &[key, r] : remotes_)
      sources.push_back({r.member_id, r.member_name, r.received_ms, r.report});
    for (const auto &[hash, who] : hashes_) names[hash] = who.first;
  }
  ChannelTree tree = merge_presence(sources, names);
  auto text = std::make_shared<const std::string>(tree_message(tree_to_json(tree, true)));
  Outbox out;
  {
    MutexLock lock(mutex_);
    // Reports may differ without changing the tree's text, and then nobody is sent anything.
    if (*text == tree_text_) return;
    tree_ = std::move(tree);
    tree_text_ = *text;
    for (auto &[key, w] : watchers_) out.emplace_back(w.first, text);
    for (auto &[key, o] : overlays_)
      if (o.tree) out.emplace_back(o.sink, text);
  }
  deliver(out);
}

// Overlays get the push itself through reconcile(), watchers only a note that the pushes changed.
// An overlay that already holds this id is not sent it again. Nothing is published here:
// ClusterFanout calls this for other instances' notices, and publishing would send them round
// again.
void LiveState::push_created(const Push &push) {
  Outbox out;
  {
    MutexLock lock(mutex_);
    pushes_[push.id] = push;
    int64_t now = unix_now();
    for (auto &[key, o] : overlays_) reconcile(o, now, out);
    auto note = std::make_shared<const std::string>(R"({"type":"pushes"})");
    for (auto &[key, w] : watchers_) out.emplace_back(w.first, note);
  }
  deliver(out);
}

void LiveState::push_lifted(int64_t push_id) {
  Outbox out;
  {
    MutexLock lock(mutex_);
    // Lifting an unknown push, or the same one twice, sends nothing.
    if (!pushes_.erase(push_id)) return;
    int64_t now = unix_now();
    for (auto &[key, o] : overlays_) reconcile(o, now, out);
    auto note = std::make_shared<const std::string>(R"({"type":"pushes"})");
    for (auto &[key, w] : watchers_) out.emplace_back(w.first, note);
  }
  deliver(out);
}

// Removes the pushes no longer in force at now and returns their ids. They leave pushes_ before
// reconcile() runs, which makes it send the lifts to the overlays that hold them.
std::vector<int64_t> LiveState::expire(int64_t now) {
  Outbox out;
  std::vector<int64_t> gone;
  {
    MutexLock lock(mutex_);
    for (auto it = pushes_.begin(); it != pushes_.end();) {
      if (!push_in_force(it->second, now)) {
        gone.push_back(it->first);
        it = pushes_.erase(it);
      } else {
        ++it;
      }
    }
    if (gone.empty()) return gone;
    for (auto &[key, o] : overlays_) reconcile(o, now, out);
    auto note = std::make_shared<const std::string>(R"({"type":"pushes"})");
    for (auto &[key, w] : watchers_) out.emplace_back(w.first, note);
  }
  deliver(out);
  return gone;
}

void LiveState::close_device(int64_t device_id) {
  std::vector<std::shared_ptr<MessageSink>> sinks;
  {
    MutexLock lock(mutex_);
    for (auto &[key, o] : overlays_)
      if (o.who.device_id == device_id) sinks.push_back(o.sink);
  }
  // Closed after the lock is released, since a close may lead back to detach_overlay(), which
  // takes mutex_. The entry stays in overlays_ until that call.
  for (auto &s : sinks) s->close(4001, "unlinked");
}

void LiveState::close_member(int64_t member_id) {
  std::vector<std::shared_ptr<MessageSink>> sinks;
  {
    MutexLock lock(mutex_);
    for (auto &[key, o] : overlays_)
      if (o.who.member_id == member_id) sinks.push_back(o.sink);
    // A disabled member loses the web page connections as well as the overlays.
    for (auto &[key, w] : watchers_)
      if (w.second == member_id) sinks.push_back(w.first);
  }
  for (auto &s : sinks) s->close(4002, "disabled");
}

void LiveState::devices_changed(int64_t member_id) {
  Outbox out;
  {
    MutexLock lock(mutex_);
    auto note = std::make_shared<const std::string>(R"({"type":"devices"})");
    for (auto &[key, w] : watchers_)
      if (w.second == member_id) out.emplace_back(w.first, note);
  }
  deliver(out);
}

void LiveState::close_all(uint16_t code, const std::string &reason) {
  std::vector<std::shared_ptr<MessageSink>> sinks;
  {
    MutexLock lock(mutex_);
    for (auto &[key, o] : overlays_) sinks.push_back(o.sink);
    for (auto &[key, w] : watchers_) sinks.push_back(w.first);
  }
  for (auto &s : sinks) s->close(code, reason);
}

// Gives the last merged tree, so changes whose merge is still pending are not in it yet.
nlohmann::json LiveState::tree_json(bool with_hashes) {
  MutexLock lock(mutex_);
  return tree_to_json(tree_, with_hashes);
}

std::size_t LiveState::overlay_count() {
  MutexLock lock(mutex_);
  return overlays_.size();
}

// The outer optional is empty when the device has no overlay on this instance, the inner one when
// its overlay has not reported yet. ClusterFanout tells "g" from "p" by the outer one.
std::optional<std::pair<DeviceIdentity, std::optional<PresenceReport>>> LiveState::local_report(
    int64_t device_id) {
  MutexLock lock(mutex_);
  for (const auto &[key, o] : overlays_)
    if (o.who.device_id == device_id)
      return std::make_pair(o.who, o.report ? std::optional<PresenceReport>(*o.report) : std::nullopt);
  return std::nullopt;
}

// Caches one text per channel. A channel without one gets the text of empty music, which stays
// until music_changed() replaces it. The caller holds mutex_.
SharedText LiveState::music_text(const std::string &channel) {
  auto it = music_text_.find(channel);
  if (it != music_text_.end()) return it->second;
  ChannelMusic none;
  none.channel = channel;
  auto text = std::make_shared<const std::string>(music_message(music_to_json(none, base_url_)));
  return music_text_[channel] = text;
}

void LiveState::send_music(Overlay &o, Outbox &out) {
  std::optional<std::string> channel = o.report ? o.report->channel : std::nullopt;
  // An overlay already told about its present channel is not told again on each report; later
  // changes to that channel's music reach it through music_changed().
  if (o.music_channel && *o.music_channel == channel) return;
  o.music_channel = channel;
  out.emplace_back(
      o.sink, channel ? music_text(*channel) : std::make_shared<const std::string>(music_idle_message()));
}

void LiveState::set_base_url(std::string url) {
  MutexLock lock(mutex_);
  base_url_ = std::move(url);
  music_text_.clear();
}

void LiveState::music_changed(const ChannelMusic &music) {
  Outbox out;
  {
    MutexLock lock(mutex_);
    auto it = music_.find(music.channel);
    // Changes may arrive out of order. With revision 7 held, 6 and 7 are dropped and 8 is taken;
    // revision 0 is taken whatever is held.
    if (it != music_.end() && it->second.revision >= music.revision && music.revision != 0) return;
    music_[music.channel] = music;
    auto text = std::make_shared<const std::string>(music_message(music_to_json(music, base_url_)));
    music_text_[music.channel] = text;
    for (auto &[key, o] : overlays_)
      if (o.music_channel && *o.music_channel == music.channel) out.emplace_back(o.sink, text);
    for (auto &[key, w] : watchers_) out.emplace_back(w.first, text);
  }
  deliver(out);
}

std::optional<std::pair<DeviceIdentity, std::string>> LiveState::overlay_channel(const MessageSink *sink) {
  MutexLock lock(mutex_);
  auto it = overlays_.find(sink);
  if (it == overlays_.end() || !it->second.report || !it->second.report->channel) return std::nullopt;
  return std::make_pair(it->second.who, *it->second.report->channel);
}

// Remote entries count too, because the member's overlay may be connected to another instance.
bool LiveState::member_in_channel(int64_t member_id, const std::string &channel) {
  MutexLock lock(mutex_);
  for (const auto &[key, o] : overlays_)
    if (o.who.member_id == member_id && o.report && o.report->channel == channel) return true;
  for (const auto &[key, r] : remotes_)
    if (r.member_id == member_id && r.report && r.report->channel == channel) return true;
  return false;
}

// Only lists the channels and changes nothing, so a channel is listed again on the next call until
// its music is replaced. Music without an end is left out.
std::vector<std::string> LiveState::music_due(int64_t now_ms) {
  MutexLock lock(mutex_);
  std::vector<std::string> due;
  for (const auto &[channel, m] : music_)
    if (auto end = m.end_ms(); end && *end <= now_ms) due.push_back(channel);
  return due;
}

nlohmann::json LiveState::music_json() {
  MutexLock lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto &[channel, m] : music_)
    if (!m.empty()) list.push_back(music_to_json(m, base_url_));
  return list;
}

}  // namespace veskar::hub
