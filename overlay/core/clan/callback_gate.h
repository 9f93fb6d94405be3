// CallbackGate: lets a worker thread make callbacks into an owner that may be destroyed meanwhile.
// The worker calls through the gate; the owner's destructor shuts it, which waits for a callback in
// progress and refuses every later one. Never shut it from inside one of its own callbacks.
#pragma once

#include <utility>

#include "veskar/thread_annotations.h"

namespace veskar::overlay::clan {

class CallbackGate {
 public:
  // Runs f() unless the gate is shut; true when it ran.
  template <class F>
  bool call(F &&f) {
    MutexLock lock(mutex_);
    if (shut_) return false;
    std::forward<F>(f)();
    return true;
  }
  void shut() {
    MutexLock lock(mutex_);
    shut_ = true;
  }

 private:
  Mutex mutex_;
  bool shut_ GUARDED_BY(mutex_) = false;
};

}  // namespace veskar::overlay::clan
