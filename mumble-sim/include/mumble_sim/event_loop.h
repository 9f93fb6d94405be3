// One of the host's threads (main, connection, audio) with a queue of work items, as Mumble runs them.
// Any thread may post; the loop's own thread runs the items in order. The queue and the items' states
// are guarded by mutex_.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "veskar/thread_annotations.h"

namespace mumble_sim {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();  // runs what is queued, then joins
  EventLoop(const EventLoop &) = delete;
  EventLoop &operator=(const EventLoop &) = delete;

  bool is_current() const { return std::this_thread::get_id() == id_; }

  // Runs fn on the loop and waits for it, however long it takes; on the loop itself it runs at once.
  void run(std::function<void()> fn);

  // Runs fn on the loop and waits at most `timeout`. False when it timed out: fn then never starts, or,
  // when it had already started, finishes with nobody waiting for it.
  bool call(std::function<void()> fn, std::chrono::milliseconds timeout);

 private:
  struct Item {
    std::function<void()> fn;
    bool done = false;
    bool abandoned = false;
  };
  void loop();
  std::shared_ptr<Item> enqueue(std::function<void()> fn);

  veskar::Mutex mutex_;
  veskar::CondVar work_;
  veskar::CondVar finished_;
  std::deque<std::shared_ptr<Item>> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace mumble_sim
