// What the mumble-sim benchmarks need from the system and share: process and thread CPU times, on POSIX a
// runtime folder of their own so their pipes meet no other session's, the simulated host started with
// the plugin, the talking ids of a snapshot, a watch on the state pipe's snapshots, and the closing
// figures. Called from the benchmark's main thread; the watch's callback runs on its reader thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mumble_sim/pipe_client.h"
#include "mumble_sim/sim.h"
#include "veskar/thread_annotations.h"

namespace sim_bench {

// CPU time of the whole process so far (user + system), in seconds.
double process_cpu_seconds();
// The ids of the process's threads right now.
std::vector<uint64_t> thread_ids();
// CPU time of one thread of this process so far, in seconds; negative when it cannot be read.
double thread_cpu_seconds(uint64_t id);
// POSIX: points XDG_RUNTIME_DIR at a fresh 0700 folder. Windows: nothing (pipe names are global).
void use_private_runtime_dir();

// The host with the plugin loaded and initialised, in a runtime folder of its own; null (the reason on
// stderr, under the benchmark's name) when the plugin would not load or start.
inline std::unique_ptr<mumble_sim::Sim> start_sim(const char *bench) {
  use_private_runtime_dir();
  std::string error;
  auto sim = mumble_sim::Sim::load(VESKAR_PLUGIN_PATH, &error);
  if (!sim || sim->init() != MUMBLE_EC_OK) {
    std::fprintf(stderr, "%s: %s\n", bench, error.c_str());
    return nullptr;
  }
  return sim;
}

// The ids in the snapshot's "talking" array.
inline std::vector<unsigned long> talking_ids(const std::string &text) {
  std::vector<unsigned long> ids;
  const auto begin = text.find("\"talking\":[");
  if (begin == std::string::npos) return ids;
  unsigned long id = 0;
  bool digits = false;
  for (size_t i = begin + 11; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      id = id * 10 + static_cast<unsigned long>(c - '0');
      digits = true;
      continue;
    }
    if (digits) ids.push_back(id);
    if (c == ']') break;
    id = 0;
    digits = false;
  }
  return ids;
}

// A client of the state pipe on a thread of its own: each snapshot goes to `seen` (with the time it
// arrived) under the watch's lock, and the benchmark's thread waits under the same lock for what the
// snapshots showed. What `seen` writes is read only in `shown` or after stop().
class SnapshotWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Seen = std::function<void(const std::string &text, Clock::time_point at)>;

  explicit SnapshotWatch(Seen seen) : seen_(std::move(seen)), reader_([this] { read(); }) {}
  ~SnapshotWatch() { stop(); }
  SnapshotWatch(const SnapshotWatch &) = delete;
  SnapshotWatch &operator=(const SnapshotWatch &) = delete;

  // True once `shown()` holds, false when `limit` passed first.
  bool wait(const std::function<bool()> &shown, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    veskar::MutexLock lock(mutex_);
    while (!shown())
      if (!changed_.wait_until(lock, deadline)) return shown();
    return true;
  }
  void stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

 private:
  void read() {
    using namespace std::chrono_literals;
    auto client = mumble_sim::PipeClient::open_with_retry(mumble_sim::PipeName::state, 10s);
    while (client && !stop_) {
      auto text = mumble_sim::read_snapshot(*client, 500ms);
      if (!text) continue;
      const auto now = Clock::now();
      veskar::MutexLock lock(mutex_);
      seen_(*text, now);
      changed_.notify_all();
    }
  }

  const Seen seen_;
  veskar::Mutex mutex_;
  veskar::CondVar changed_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// The latency line's figures: the value at quantile q (0..1) of `sorted`, which is not empty.
inline double at_quantile(const std::vector<double> &sorted, double q) {
  return sorted[static_cast<size_t>(q * (sorted.size() - 1))];
}

// The benchmark's exit code: 1, with a line saying so, when the host saw a fault or a leak.
inline int host_verdict(mumble_sim::Sim &sim) {
  const bool clean = sim.host().faults().empty() && sim.host().leaks().empty();
  if (!clean) std::printf("host reported faults or leaks\n");
  return clean ? 0 : 1;
}

}  // namespace sim_bench
