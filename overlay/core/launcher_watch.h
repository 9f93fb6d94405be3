// LauncherWatch: ends the application when the launcher that started it is gone. Its own thread checks
// the launcher every 1000 ms; once it is gone it asks the main loop to stop, gives it 5000 ms, then ends
// the process with exit code 1. The callback runs on the watch thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "veskar/thread_annotations.h"

namespace veskar::overlay {

struct LauncherWatchTiming {
  std::chrono::milliseconds check_every{1000};
  std::chrono::milliseconds grace{5000};
};

class LauncherWatch {
 public:
  using Timing = LauncherWatchTiming;
  static constexpr int EXIT_CODE = 1;

  using Alive = std::function<bool(std::uint32_t pid)>;
  using Exit = std::function<void(int code)>;

  // alive and exit default to the platform's process_alive and exit_process.
  LauncherWatch(std::uint32_t pid, std::function<void()> request_stop, Alive alive = {}, Exit exit = {},
                Timing timing = {});
  // Before the launcher is gone: ends the watch. After: waits out the grace and the exit, so a main
  // loop that ended because of the watch still ends the process with exit code 1.
  ~LauncherWatch();

  bool fired() const;

 private:
  void run();

  std::uint32_t pid_;
  std::function<void()> request_stop_;
  Alive alive_;
  Exit exit_;
  Timing timing_;
  mutable Mutex mutex_;
  bool fired_ GUARDED_BY(mutex_) = false;
  CondVar wake_;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace veskar::overlay
