// Clang thread-safety annotations and the plugin's annotated lock: a thin wrapper over std::mutex whose
// lock, try-lock and unlock the analysis understands. Any thread; the wrapper itself holds no state
// beyond the mutex. Other compilers see the attributes as nothing.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VESKAR_TSA(x) __attribute__((x))
#else
#define VESKAR_TSA(x)
#endif

#define CAPABILITY(x) VESKAR_TSA(capability(x))
#define SCOPED_CAPABILITY VESKAR_TSA(scoped_lockable)
#define GUARDED_BY(x) VESKAR_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) VESKAR_TSA(pt_guarded_by(x))
#define REQUIRES(...) VESKAR_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VESKAR_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VESKAR_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VESKAR_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VESKAR_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VESKAR_TSA(no_thread_safety_analysis)

namespace veskar::plugin {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;

  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  // Never waits: the audio path uses this and must not block.
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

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

}  // namespace veskar::plugin
