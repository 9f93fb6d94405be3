#include "mumble_sim/event_loop.h"

namespace mumble_sim {

EventLoop::EventLoop() {
  thread_ = std::thread([this] { loop(); });
  id_ = thread_.get_id();
}

EventLoop::~EventLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  thread_.join();
}

std::shared_ptr<EventLoop::Item> EventLoop::enqueue(std::function<void()> fn) {
  auto item = std::make_shared<Item>();
  item->fn = std::move(fn);
  {
    std::lock_guard lock(mutex_);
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
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return item->done; });
}

bool EventLoop::call(std::function<void()> fn, std::chrono::milliseconds timeout) {
  if (is_current()) {
    fn();
    return true;
  }
  auto item = enqueue(std::move(fn));
  std::unique_lock lock(mutex_);
  if (finished_.wait_for(lock, timeout, [&] { return item->done; })) return true;
  item->abandoned = true;
  return false;
}

void EventLoop::loop() {
  for (;;) {
    std::shared_ptr<Item> item;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      if (item->abandoned) continue;
    }
    item->fn();
    {
      std::lock_guard lock(mutex_);
      item->done = true;
    }
    finished_.notify_all();
  }
}

}  // namespace mumble_sim
