// The part of every platform's MusicPlayer that only queues: each call becomes a Command for the
// player's worker thread, which takes them from queue_ in order. The platform player derives from it,
// starts the worker, and keeps playing_ true while sound comes out. Threads as in music_player.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "core/music/command_queue.h"
#include "core/music/music_player.h"

namespace veskar::overlay::music {

class QueuedPlayer : public MusicPlayer {
 public:
  void load(const std::string &url, const std::string &bearer, std::int64_t position_ms, bool play) override {
    Command c = Command::of(Command::load, position_ms, play);
    c.url = url;
    c.bearer = bearer;
    post(std::move(c));
  }
  void resume(std::int64_t position_ms) override { post(Command::of(Command::resume, position_ms, true)); }
  void pause() override { post(Command::of(Command::pause)); }
  void seek(std::int64_t position_ms) override {
    post(Command::of(Command::seek, position_ms, playing_.load()));
  }
  void stop() override { post(Command::of(Command::stop)); }
  bool playing() const override { return playing_.load(); }

 protected:
  void post(Command c) { queue_.post(std::move(c)); }
  // A newer load or stop waits: what the worker is doing now is pointless.
  bool superseded() { return queue_.superseded(); }

  CommandQueue queue_;
  std::atomic<bool> playing_{false};
};

}  // namespace veskar::overlay::music
