// Clang thread-safety annotations and the hub's annotated lock: a thin wrapper over std::mutex whose
// lock and unlock the analysis understands. Any thread; the wrapper holds nothing but the mutex.
// Other compilers see the attributes as nothing.
#pragma once

#include <mutex>

#if defined(__clang__)
#define HUB_TSA(x) __attribute__((x))
#else
#define HUB_TSA(x)
#endif

#define CAPABILITY(x) HUB_TSA(capability(x))
#define SCOPED_CAPABILITY HUB_TSA(scoped_lockable)
#define GUARDED_BY(x) HUB_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) HUB_TSA(pt_guarded_by(x))
#define REQUIRES(...) HUB_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) HUB_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) HUB_TSA(release_capability(__VA_ARGS__))
#define EXCLUDES(...) HUB_TSA(locks_excluded(__VA_ARGS__))

namespace veskar::hub {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }

 private:
  std::mutex m_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex &m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  Mutex &m_;
};

}  // namespace veskar::hub
