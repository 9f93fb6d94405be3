/*
 * Runs posted functions one at a time, in order, on whichever thread is inside run or run_until.
 */
#include "core/frontend.h"

namespace veskar::overlay {

int HeadlessFrontend::run() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!stop_ && queue_.empty()) wake_.wait(lock);
    // A stop wins over queued work; what is still in the queue is not run.
    if (stop_) return 0;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // Released during the call, so fn can itself use post or request_stop without deadlocking on
    // mutex_.
    lock.unlock();
    fn();
    lock.lock();
  }
}

bool HeadlessFrontend::run_until(std::chrono::steady_clock::time_point until) {
  MutexLock lock(mutex_);
  for (;;) {
    if (stop_) return false;
    if (queue_.empty()) {
      if (std::chrono::steady_clock::now() >= until) return true;
      wake_.wait_until(lock, until);
      continue;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
}

void HeadlessFrontend::request_stop() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void HeadlessFrontend::post(std::function<void()> fn) {
  {
    MutexLock lock(mutex_);
    if (stop_) return;
    queue_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

}  // namespace veskar::overlay
