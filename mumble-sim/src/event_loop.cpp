/*
 * Runs posted functions one at a time, in order, on a thread of its own. run() waits without limit
 * and call() gives up at a deadline; on the loop's own thread both run the function directly,
 * since waiting there would block the thread that must do the work. One mutex guards the queue and
 * each item's flags.
 */
#include "mumble_sim/event_loop.h"

namespace mumble_sim {

EventLoop::EventLoop() {
  thread_ = std::thread([this] { loop(); });
  id_ = thread_.get_id();
}

EventLoop::~EventLoop() {
  {
    veskar::MutexLock lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  thread_.join();
}

std::shared_ptr<EventLoop::Item> EventLoop::enqueue(std::function<void()> fn) {
  auto item = std::make_shared<Item>();
  item->fn = std::move(fn);
  {
    veskar::MutexLock lock(mutex_);
    queue_.push_back(item);
  }
  work_.notify_one();
  return item;
}

void EventLoop::run(std::function<void()> fn) {
  if (is_current()) {
    fn();
    return;
  }
  auto item = enqueue(std::move(fn));
  veskar::MutexLock lock(mutex_);
  while (!item->done) finished_.wait(lock);
}

bool EventLoop::call(std::function<void()> fn, std::chrono::milliseconds timeout) {
  if (is_current()) {
    fn();
    return true;
  }
  auto item = enqueue(std::move(fn));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  veskar::MutexLock lock(mutex_);
  while (!item->done)
    if (!finished_.wait_until(lock, deadline) && !item->done) {
      // Skips the item only if the loop has not popped it yet; a function already started still
      // finishes, so it must own what it writes.
      item->abandoned = true;
      return false;
    }
  return true;
}

void EventLoop::loop() {
  for (;;) {
    std::shared_ptr<Item> item;
    {
      veskar::MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty()) work_.wait(lock);
      // Reached while stopping only once the queue is drained, so work posted before destruction
      // still runs.
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      if (item->abandoned) continue;
    }
    item->fn();
    {
      veskar::MutexLock lock(mutex_);
      item->done = true;
    }
    finished_.notify_all();
  }
}

}  // namespace mumble_sim
