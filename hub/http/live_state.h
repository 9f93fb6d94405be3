// The hub's live picture: every connected overlay with its last presence report, the merged channel
// tree, the pushes in force and which overlay has been sent which, each channel's music as last
// stored and which overlay has been sent which channel's, and the web pages that watch.
// Any thread: `mutex_` guards everything below it; messages are queued on the receivers (their own
// strands) only after the lock is let go. Merges run on `strand_`, at most one per MERGE_GAP, so a
// thousand reports a second cost a few dozen merges.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/identity.h"
#include "core/music.h"
#include "core/presence.h"
#include "core/pushes.h"
#include "core/roles.h"
#include "veskar/thread_annotations.h"

namespace veskar::hub {

using SharedText = std::shared_ptr<const std::string>;

// A receiver of messages on its own strand: an overlay's or a web page's WebSocket.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void send(SharedText text) = 0;                     // any thread; queued in order
  virtual void close(uint16_t code, std::string reason) = 0;  // any thread; sends a close frame
};

// What crosses to the other instances over one PostgreSQL (see http/fanout.h); none with SQLite.
struct ClusterEvent {
  enum class Kind { presence, gone, push, lift, revoke_device, disable_member, devices_changed, music };
  Kind kind = Kind::presence;
  int64_t id = 0;  // device, push, member or music channel id
};

class LiveState {
 public:
  LiveState(boost::asio::io_context &io, std::string clan_name);

  // Loaded at start: the pushes in force and the certificate hashes the storage remembers
  // (hash -> member name, officer or not).
  void load(std::vector<Push> pushes,
            const std::vector<std::pair<std::string, std::pair<std::string, bool>>> &hashes) EXCLUDES(mutex_);

  // An overlay connected: it is sent hello and every push in force that reaches it.
  void attach_overlay(const std::shared_ptr<MessageSink> &sink, const DeviceIdentity &who) EXCLUDES(mutex_);
  void detach_overlay(const MessageSink *sink) EXCLUDES(mutex_);
  // A report, already checked. Answers whether the player's certificate hash is new for the member
  // (the caller then remembers it in the storage).
  bool report(const MessageSink *sink, PresenceReport report) EXCLUDES(mutex_);
  void subscribe_tree(const MessageSink *sink, bool on) EXCLUDES(mutex_);

  // Reports held by another instance (cluster fan-out). `key` is unique across the cluster.
  void remote_report(const std::string &key, int64_t member_id, const std::string &member_name, bool officer,
                     std::optional<PresenceReport> report) EXCLUDES(mutex_);

  // Forgets the reports of instances that are gone (keys are "<instance>|<device>").
  void drop_remote_instance(const std::string &instance) EXCLUDES(mutex_);
  void keep_remote_instances(const std::set<std::string> &alive) EXCLUDES(mutex_);

  void attach_watcher(const std::shared_ptr<MessageSink> &sink, int64_t member_id) EXCLUDES(mutex_);
  void detach_watcher(const MessageSink *sink) EXCLUDES(mutex_);

  void push_created(const Push &push) EXCLUDES(mutex_);
  void push_lifted(int64_t push_id) EXCLUDES(mutex_);
  // Closes the overlay connections of a device or of a whole member (and the member's pages).
  void close_device(int64_t device_id) EXCLUDES(mutex_);
  void close_member(int64_t member_id) EXCLUDES(mutex_);
  // Tells a member's open pages that his list of PCs changed.
  void devices_changed(int64_t member_id) EXCLUDES(mutex_);
  // Drops pushes whose time is up; answers their ids (the caller writes the audit entries).
  std::vector<int64_t> expire(int64_t now) EXCLUDES(mutex_);
  // Every connection told the hub is going away (SIGTERM).
  void close_all(uint16_t code, const std::string &reason) EXCLUDES(mutex_);

  // The channels' music: loaded at start, then every stored change (of this instance or another; an
  // older revision than the one held is ignored). Each change goes to the channel's overlays and to
  // every page.
  void set_base_url(std::string url) EXCLUDES(mutex_);
  void music_changed(const ChannelMusic &music) EXCLUDES(mutex_);
  // The overlay's reported channel and who it is, for a skip it sends.
  std::optional<std::pair<DeviceIdentity, std::string>> overlay_channel(const MessageSink *sink)
      EXCLUDES(mutex_);
  // Whether one of the member's PCs, on any instance, reports `channel`.
  bool member_in_channel(int64_t member_id, const std::string &channel) EXCLUDES(mutex_);
  // Channels whose playing track has ended by `now_ms`.
  std::vector<std::string> music_due(int64_t now_ms) EXCLUDES(mutex_);
  // Every channel with music, as the page's API answers it.
  nlohmann::json music_json() EXCLUDES(mutex_);

  nlohmann::json tree_json(bool with_hashes) EXCLUDES(mutex_);
  std::size_t overlay_count() EXCLUDES(mutex_);
  // Called with every event that the other instances must hear of; set before serving.
  void set_cluster_publisher(std::function<void(const ClusterEvent &)> publish) EXCLUDES(mutex_);
  // Tells the other instances of something the routes did (a push, an unlink, a disabled member).
  void announce(const ClusterEvent &e) EXCLUDES(mutex_) { publish(e); }
  // This instance's reports, for the cluster fan-out to share.
  std::optional<std::pair<DeviceIdentity, std::optional<PresenceReport>>> local_report(int64_t device_id)
      EXCLUDES(mutex_);

  static constexpr std::chrono::milliseconds MERGE_GAP{10};
  static constexpr int HEARTBEAT_SECONDS = 30;

 private:
  struct Overlay {
    std::shared_ptr<MessageSink> sink;
    DeviceIdentity who;
    std::shared_ptr<const PresenceReport> report;
    int64_t received_ms = 0;
    bool tree = false;
    std::set<int64_t> delivered;
    std::optional<std::optional<std::string>> music_channel;  // the channel whose music it was sent last
  };
  struct Remote {
    int64_t member_id = 0;
    std::string member_name;
    std::shared_ptr<const PresenceReport> report;
    int64_t received_ms = 0;
  };
  using Outbox = std::vector<std::pair<std::shared_ptr<MessageSink>, SharedText>>;

  void reconcile(Overlay &o, int64_t now, Outbox &out) REQUIRES(mutex_);
  void send_music(Overlay &o, Outbox &out) REQUIRES(mutex_);
  SharedText music_text(const std::string &channel) REQUIRES(mutex_);
  std::vector<std::string> exempt_hashes() REQUIRES(mutex_);
  void schedule_merge() REQUIRES(mutex_);
  void merge_now() EXCLUDES(mutex_);
  void publish(const ClusterEvent &e) EXCLUDES(mutex_);
  static void deliver(Outbox &out);
  int64_t now_ms() const;

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer merge_timer_;
  const std::string clan_;

  Mutex mutex_;
  std::map<const MessageSink *, Overlay> overlays_ GUARDED_BY(mutex_);
  std::map<std::string, Remote> remotes_ GUARDED_BY(mutex_);
  std::map<const MessageSink *, std::pair<std::shared_ptr<MessageSink>, int64_t>> watchers_
      GUARDED_BY(mutex_);
  std::map<int64_t, Push> pushes_ GUARDED_BY(mutex_);
  std::map<std::string, std::pair<std::string, bool>> hashes_ GUARDED_BY(mutex_);  // hash -> name, officer
  bool merge_pending_ GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point last_merge_ GUARDED_BY(mutex_){};
  ChannelTree tree_ GUARDED_BY(mutex_);
  std::string tree_text_ GUARDED_BY(mutex_);
  std::function<void(const ClusterEvent &)> publisher_ GUARDED_BY(mutex_);
  std::string base_url_ GUARDED_BY(mutex_);
  std::map<std::string, ChannelMusic> music_ GUARDED_BY(mutex_);
  std::map<std::string, SharedText> music_text_ GUARDED_BY(mutex_);
};

int64_t unix_now();

}  // namespace veskar::hub
