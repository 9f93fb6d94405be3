// The running child's handle, shared by the main thread (which waits for the child) and the console
// control thread (which may end it). Whoever is last to let go of the handle closes it, so it is
// closed exactly once and never used after. A control event that comes while the child is being
// started waits for the start: the child may already run (and be seen by whoever sent the event)
// before its start returns to the main thread. The mutex guards the handle, its user count and the
// start. Traits release the handle the way the common owner's do (`Traits::close`, e.g.
// veskar::HandleTraits).
#pragma once

#include <optional>

#include "veskar/thread_annotations.h"

namespace veskar::launcher {

template <class Handle, class Traits>
class SharedChild {
 public:
  // The main thread, just before it starts the child.
  void starting() {
    MutexLock lock(mutex_);
    starting_ = true;
  }
  // The main thread, right after the start; it holds the first reference.
  void publish(Handle handle) {
    MutexLock lock(mutex_);
    handle_ = handle;
    users_ = 1;
    starting_ = false;
    started_.notify_all();
  }
  // The main thread: the start gave no child.
  void not_started() {
    MutexLock lock(mutex_);
    starting_ = false;
    started_.notify_all();
  }
  // The control thread; nullopt when there is no child (none started, or already closed).
  std::optional<Handle> acquire() {
    MutexLock lock(mutex_);
    while (starting_) started_.wait(lock);
    if (!handle_) return std::nullopt;
    ++users_;
    return handle_;
  }
  void release() {
    MutexLock lock(mutex_);
    if (handle_ && --users_ == 0) {
      Traits::close(*handle_);
      handle_.reset();
    }
  }

 private:
  Mutex mutex_;
  CondVar started_;
  std::optional<Handle> handle_ GUARDED_BY(mutex_);
  int users_ GUARDED_BY(mutex_) = 0;
  bool starting_ GUARDED_BY(mutex_) = false;
};

}  // namespace veskar::launcher
