// The music players' calls on their way to the worker thread: a Command per call and the queue the worker
// takes them from in order. Any thread posts; the worker takes. The queue's own mutex guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "veskar/thread_annotations.h"

namespace veskar::overlay::music {

struct Command {
  using Clock = std::chrono::steady_clock;
  enum Kind { load, resume, pause, seek, stop, quit };
  Kind kind = quit;
  std::string url, bearer;
  std::int64_t position_ms = 0;
  bool play = false;
  Clock::time_point issued = Clock::now();

  static Command of(Kind kind, std::int64_t position_ms = 0, bool play = false) {
    Command c;
    c.kind = kind;
    c.position_ms = position_ms;
    c.play = play;
    return c;
  }

  // A position asked for while playing has moved on by the time the worker reaches it.
  std::int64_t position_now() const {
    if (!play) return position_ms;
    return position_ms + std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - issued).count();
  }
};

class CommandQueue {
 public:
  using Clock = Command::Clock;

  void post(Command c) {
    {
      MutexLock lock(mu_);
      queue_.push_back(std::move(c));
    }
    wake_.notify_one();
  }

  // A load or a stop waiting behind the current call makes the current one pointless.
  bool superseded() {
    MutexLock lock(mu_);
    for (const Command &c : queue_)
      if (c.kind == Command::load || c.kind == Command::stop || c.kind == Command::quit) return true;
    return false;
  }

  // The next call, waiting for one until `until`; none when the time came first.
  std::optional<Command> take(Clock::time_point until) {
    MutexLock lock(mu_);
    if (queue_.empty()) wake_.wait_until(lock, until);
    if (queue_.empty()) return std::nullopt;
    Command c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }

  // Waits until `until` unless a call comes in first (false then).
  bool idle_until(Clock::time_point until) {
    MutexLock lock(mu_);
    while (queue_.empty())
      if (!wake_.wait_until(lock, until)) return queue_.empty();
    return false;
  }

  // Waits for quit to be the last call posted; for a worker that cannot take any other.
  void wait_for_quit() {
    MutexLock lock(mu_);
    while (queue_.empty() || queue_.back().kind != Command::quit) wake_.wait(lock);
  }

 private:
  Mutex mu_;
  CondVar wake_;
  std::deque<Command> queue_ GUARDED_BY(mu_);
};

}  // namespace veskar::overlay::music
