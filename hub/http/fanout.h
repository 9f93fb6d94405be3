// Live events between several veskar-hub instances over one PostgreSQL: each instance's overlay
// reports go into the presence table with a NOTIFY, pushes, lifts, unlinks and disabled members go
// out as NOTIFYs, and a LISTEN connection of its own brings the other instances' events into this
// instance's live state. The listening socket is watched on the io_context; every database call runs
// on the blocking pool. publish() from any thread; start() and stop() from the main thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <set>
#include <string>

#include "http/live_state.h"
#include "storage/storage.h"
#include "veskar/thread_annotations.h"

struct pg_conn;

namespace veskar::hub {

class ClusterFanout {
 public:
  ClusterFanout(boost::asio::io_context &io, boost::asio::thread_pool &blocking, std::string database_url,
                Storage &storage, LiveState &live);
  ~ClusterFanout();

  // Connects the listener, loads the other instances' reports and starts the heartbeat. Throws
  // StorageError when PostgreSQL cannot be reached.
  void start();
  // Tells the others this instance is gone and stops listening.
  void stop() EXCLUDES(mutex_);
  void publish(const ClusterEvent &e) EXCLUDES(mutex_);

  static constexpr const char *CHANNEL = "veskar_hub";
  static constexpr int HEARTBEAT_SECONDS = 5;
  static constexpr int STALE_SECONDS = 30;

 private:
  void listen_connect();
  void wait_readable();
  void on_readable();
  void handle(const std::string &payload);
  void apply_remote(const PresenceRow &row);
  void flush_presence() EXCLUDES(mutex_);
  void heartbeat();
  void load_remote(int64_t device_id);

  boost::asio::io_context &io_;
  boost::asio::thread_pool &blocking_;
  const std::string url_;
  Storage &storage_;
  std::unique_ptr<Storage> presence_;  // a connection of its own: reports never wait behind requests
  LiveState &live_;
  const std::string instance_;
  pg_conn *listener_ = nullptr;  // io_context side only
  boost::asio::posix::stream_descriptor socket_;
  boost::asio::steady_timer timer_;
  bool stopped_ = false;  // io_context side only

  Mutex mutex_;
  std::set<int64_t> dirty_ GUARDED_BY(mutex_);
  bool flushing_ GUARDED_BY(mutex_) = false;
  bool closing_ GUARDED_BY(mutex_) = false;
};

}  // namespace veskar::hub
