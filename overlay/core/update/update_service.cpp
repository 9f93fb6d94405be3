#include "core/update/update_service.h"

namespace veskar::overlay::update {

UpdateService::UpdateService(Updater &updater, OnRound on_round, UpdateSchedule::Clock::time_point start)
    : updater_(updater), on_round_(std::move(on_round)), schedule_(start), thread_([this] { run(); }) {}

UpdateService::~UpdateService() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  updater_.cancel();  // the program is quitting: a download in progress is continued next time
  thread_.join();
}

void UpdateService::request_check() {
  {
    MutexLock lock(mutex_);
    schedule_.request(UpdateSchedule::Clock::now());
  }
  wake_.notify_all();
}

void UpdateService::run() {
  MutexLock lock(mutex_);
  while (!stop_) {
    if (!schedule_.due(UpdateSchedule::Clock::now())) {
      wake_.wait_until(lock, schedule_.next());
      continue;
    }
    // Mark the round before it runs, so a request made during it asks for one more afterwards.
    schedule_.ran(UpdateSchedule::Clock::now());
    lock.unlock();
    const UpdateState s = updater_.check();
    if (on_round_) on_round_(s);
    lock.lock();
  }
}

}  // namespace veskar::overlay::update
