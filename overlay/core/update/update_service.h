// The update thread: runs the updater's rounds when the schedule says (at start, then every 6 hours)
// and when the player asks. At most one round runs at a time. request_check() may be called from any
// thread; `on_round` is called on the update thread after each round. The destructor cancels a round
// in progress (its download is continued by a later start), then joins.
#pragma once

#include <functional>
#include <thread>

#include "core/update/schedule.h"
#include "core/update/updater.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay::update {

class UpdateService {
 public:
  using OnRound = std::function<void(UpdateState)>;
  UpdateService(Updater &updater, OnRound on_round,
                UpdateSchedule::Clock::time_point start = UpdateSchedule::Clock::now());
  ~UpdateService();
  UpdateService(const UpdateService &) = delete;
  UpdateService &operator=(const UpdateService &) = delete;

  // "Check for updates": a round as soon as the thread is free.
  void request_check();

 private:
  void run();

  Updater &updater_;
  OnRound on_round_;
  Mutex mutex_;
  CondVar wake_;
  UpdateSchedule schedule_ GUARDED_BY(mutex_);
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace veskar::overlay::update
