// The channels' music on this instance: every change goes through apply(), which stores it (one
// transaction), hands the new state to the live state (overlays and pages of this instance) and tells
// the other instances; a timer moves channels on at the end of their track, and a sweep removes
// audio files that no track uses any more. The uploaded files live in the media folder, named by their
// SHA-256 (never by the uploader's name). apply() and add_upload() from any thread (they block on the
// storage: the blocking pool's); start() and stop() from the main thread.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <string>
#include <variant>

#include "http/live_state.h"
#include "storage/storage.h"

namespace veskar::hub {

struct UploadRefused {
  int status = 415;  // 413 too large, 415 not audio, 403, 409, ...
  std::string message;
};

class MusicService {
 public:
  MusicService(boost::asio::io_context &io, boost::asio::thread_pool &blocking, Storage &storage,
               LiveState &live, std::string media_dir);

  // Loads every channel's music into the live state and starts the timer; creates the media folder.
  void start();
  void stop();

  MusicChange apply(const std::string &channel, const std::function<MusicError(ChannelMusic &)> &edit);

  // Checks an uploaded file (its bytes as sent), keeps it and queues it in `channel`.
  std::variant<MusicTrack, UploadRefused> add_upload(const std::string &bytes, const std::string &file_name,
                                                     const std::string &channel, const MusicActor &who,
                                                     const std::string &who_name);

  // The clan's limit for one upload, from the storage's setting "music_max_upload_mb" (50 by default).
  int64_t max_upload_bytes();
  // The last limit read, without asking the storage (the network threads' check of Content-Length).
  int64_t cached_max_upload_bytes() const { return max_upload_.load(); }

  const std::string &media_dir() const { return media_dir_; }

  // Removes files of the media folder that no track uses and that are older than `min_age_s` (a file
  // just uploaded is not queued yet); answers how many went.
  int sweep(int64_t min_age_s);

  static constexpr int64_t DEFAULT_MAX_UPLOAD_MB = 50;
  static constexpr int TICK_MS = 250;

 private:
  void tick();
  void advance_due();

  boost::asio::io_context &io_;
  boost::asio::thread_pool &blocking_;
  Storage &storage_;
  LiveState &live_;
  const std::string media_dir_;
  boost::asio::steady_timer timer_;
  std::atomic<bool> advancing_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<int64_t> max_upload_{DEFAULT_MAX_UPLOAD_MB * 1024 * 1024};
  int ticks_ = 0;  // timer side only
};

}  // namespace veskar::hub
