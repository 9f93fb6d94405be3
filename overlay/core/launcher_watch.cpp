/*
 * Polls the launcher's process from a thread of its own and, once it is gone, marks the watch
 * fired, requests the stop, sleeps out the grace and exits. The mutex guards the two flags and is
 * released around the callbacks.
 */
#include "core/launcher_watch.h"

#include "core/logger.h"
#include "core/platform.h"

namespace veskar::overlay {

LauncherWatch::LauncherWatch(std::uint32_t pid, std::function<void()> request_stop, Alive alive, Exit exit,
                             Timing timing)
    : pid_(pid),
      request_stop_(std::move(request_stop)),
      alive_(alive ? std::move(alive) : Alive(process_alive)),
      exit_(exit ? std::move(exit) : Exit([](int code) { exit_process(code); })),
      timing_(timing) {
  thread_ = std::thread([this] { run(); });
}

LauncherWatch::~LauncherWatch() {
  {
    MutexLock lock(mutex_);
    // After firing, stop_ stays false and the join below lasts until exit_ has run.
    if (!fired_) stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool LauncherWatch::fired() const {
  MutexLock lock(mutex_);
  return fired_;
}

void LauncherWatch::run() {
  MutexLock lock(mutex_);
  for (;;) {
    // Fixed before the loop, so a wakeup without stop_ resumes the same wait instead of starting a
    // new interval.
    const auto until = std::chrono::steady_clock::now() + timing_.check_every;
    while (!stop_ && wake_.wait_until(lock, until)) {
    }
    if (stop_) return;
    lock.unlock();
    const bool alive = alive_(pid_);
    lock.lock();
    if (!alive) break;
  }
  fired_ = true;
  log_line("launcher " + std::to_string(pid_) + " is gone; quitting");
  lock.unlock();
  request_stop_();
  std::this_thread::sleep_for(timing_.grace);
  exit_(EXIT_CODE);
}

}  // namespace veskar::overlay
