// Clang thread-safety annotations and the annotated lock every program uses: a thin wrapper over
// std::mutex whose lock, try-lock and unlock the analysis understands, a scoped holder, and a condition
// variable that waits on that holder. Any thread; the wrappers hold no state beyond the standard objects.
// Other compilers see the attributes as nothing.
#pragma once

#include <chrono>
#include <condition_variable>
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

namespace veskar {

class CondVar;
class MutexLock;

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
  friend class MutexLock;
  friend class CondVar;
  std::mutex m_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex &m) ACQUIRE(m) : lock_(m.m_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

  // Lets go for a while (work that must not run under the lock) and takes it again.
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// Waits release the holder's mutex and hold it again on return. Callers loop on their own condition,
// so that the analysis sees every guarded read under the lock.
class CondVar {
 public:
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }
  void wait(MutexLock &lock) { cv_.wait(lock.lock_); }
  // False when the deadline passed.
  bool wait_until(MutexLock &lock, std::chrono::steady_clock::time_point deadline) {
    return cv_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
  }
  // The same for code that holds the mutex without holding its MutexLock (a function that REQUIRES it).
  bool wait_until(Mutex &m, std::chrono::steady_clock::time_point deadline) REQUIRES(m) {
    std::unique_lock<std::mutex> held(m.m_, std::adopt_lock);
    const bool woken = cv_.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release();  // still held: it goes back to the caller
    return woken;
  }
  void wait(Mutex &m) REQUIRES(m) {
    std::unique_lock<std::mutex> held(m.m_, std::adopt_lock);
    cv_.wait(held);
    held.release();
  }

 private:
  std::condition_variable cv_;
};

}  // namespace veskar
