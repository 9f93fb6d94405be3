// Work posted to a Linux window's loop from any thread: queued under its own lock, with an eventfd the
// loop polls beside its display connection so a post wakes it. post() from any thread; fd(), take_wake()
// and run() from the loop's thread.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "veskar/system_error.h"
#include "veskar/thread_annotations.h"
#include "veskar/unique_fd.h"

namespace veskar::overlay::ui {

class PostedWork {
 public:
  PostedWork() = default;
  PostedWork(const PostedWork &) = delete;
  PostedWork &operator=(const PostedWork &) = delete;

  // Makes the wake-up counter; false with *error ("eventfd: <why>") when the system refuses one.
  bool open(std::string *error) {
    fd_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (fd_) return true;
    *error = "eventfd: " + last_error_text();
    return false;
  }
  int fd() const { return fd_.get(); }

  void post(std::function<void()> fn) {
    {
      MutexLock lock(mu_);
      posted_.push_back(std::move(fn));
    }
    const std::uint64_t one = 1;
    if (write(fd_.get(), &one, sizeof one) < 0) {
      // The counter is full only when the loop has not run for ages; it wakes for the earlier posts anyway.
    }
  }

  // Resets the counter once poll() said it was set.
  void take_wake() {
    std::uint64_t count = 0;
    if (read(fd_.get(), &count, sizeof count) < 0) count = 0;
  }

  // Runs what was posted so far, outside the lock, so the work may post again.
  void run() {
    std::deque<std::function<void()>> work;
    {
      MutexLock lock(mu_);
      work.swap(posted_);
    }
    for (auto &fn : work) fn();
  }

 private:
  UniqueFd fd_;
  Mutex mu_;
  std::deque<std::function<void()>> posted_ GUARDED_BY(mu_);
};

}  // namespace veskar::overlay::ui
