// PluginReader: the state pipe's only client. Its own thread opens the pipe, reads framed snapshots,
// replaces the shared view and tells the listener; on any error it empties the view and reconnects.
// The listener is called on the reader thread; it must hand work to the interface thread itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/platform.h"
#include "core/shared_view.h"
#include "veskar/thread_annotations.h"
#include "veskar/wire.h"

namespace veskar::overlay {

class ReaderListener {
 public:
  virtual ~ReaderListener() = default;
  // Once per connection with the first snapshot's "plugin_version", and "" when a connection ends.
  virtual void on_plugin_version(const std::string &version) = 0;
  virtual void on_view_changed() = 0;
  // The plugin's local session changed (a new server, a reconnect): the web-service link refreshes itself.
  virtual void on_local_session_changed() {}
};

// Frame rules (veskar/wire.h): a 4-byte little-endian length, then exactly that many bytes of text.
// Lengths from 1 to MAX_SNAPSHOT_BYTES are accepted.
constexpr std::uint32_t MAX_SNAPSHOT_BYTES = wire::kMaxSnapshotBytes;
// Returns the length the 4 bytes announce, or nullopt (error text set) when it is 0 or too large.
std::optional<std::uint32_t> frame_length(const char bytes[4], std::string &error);

class PluginReader {
 public:
  static constexpr std::chrono::milliseconds NOT_READY_RETRY{1000};
  static constexpr std::chrono::milliseconds RECONNECT_DELAY{300};

  PluginReader(SharedView &view, ReaderListener &listener);
  ~PluginReader();  // stops

  void start();
  // Ends the thread: wakes its pauses and cancels a blocked read. Returns within about 1 s (the
  // longest wait for the pipe to be offered).
  void stop();

 private:
  void run();
  // Serves one connection until an error; returns the error text.
  std::string serve(StatePipe &pipe);
  bool pause(std::chrono::milliseconds d);

  SharedView &view_;
  ReaderListener &listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  Mutex mutex_;  // guards pipe_ and done_ (for stop) and the pause's condition
  bool done_ GUARDED_BY(mutex_) = false;
  CondVar wake_;
  StatePipe *pipe_ GUARDED_BY(mutex_) = nullptr;
  // Log state (reader thread only).
  bool not_ready_logged_ = false;
  std::uint32_t last_local_sess_ = 0;
  std::string last_summary_;
};

}  // namespace veskar::overlay
