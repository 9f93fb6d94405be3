// Time from a talking-state event in Mumble to a client of the state pipe holding a snapshot that shows
// it: the plugin in mumble-sim, a raid-sized server, 240 events at uneven intervals so they fall at every
// point of the worker's 100 ms pass. Prints p50, p99 and the maximum.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mumble_sim/pipe_client.h"
#include "mumble_sim/sim.h"
#include "sim_bench_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the snapshot lists `user` in its "talking" array.
bool shows_talking(const std::string &text, mumble_userid_t user) {
  const auto ids = sim_bench::talking_ids(text);
  return std::find(ids.begin(), ids.end(), user) != ids.end();
}

}  // namespace

int main() {
  auto sim = sim_bench::start_sim("bench_event_to_client");
  if (!sim) return 1;
  sim->add_channel(1, "Raid");
  sim->set_local_user("Me", 1);
  mumble_userid_t speaker = 0;
  for (int i = 0; i < 12; ++i) speaker = sim->add_user("Raider" + std::to_string(i), 1, "hash");
  sim->connect();
  sim->talk(speaker, MUMBLE_TS_PASSIVE);  // the first event after registration runs a full refresh

  std::mutex mutex;
  std::condition_variable seen;
  bool talking_shown = false;
  Clock::time_point shown_at;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    auto client = mumble_sim::PipeClient::open_with_retry(mumble_sim::PipeName::state, 10s);
    while (client && !stop) {
      auto text = mumble_sim::read_snapshot(*client, 500ms);
      if (!text) continue;
      const bool talking = shows_talking(*text, speaker);
      std::lock_guard lock(mutex);
      if (talking != talking_shown) shown_at = Clock::now();
      talking_shown = talking;
      seen.notify_all();
    }
  });

  std::mt19937 random(7);
  std::vector<double> latencies_ms;
  constexpr int EVENTS = 240;
  for (int i = 0; i < EVENTS; ++i) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(random)));
    const bool talk = i % 2 == 0;
    const auto start = Clock::now();
    sim->talk(speaker, talk ? MUMBLE_TS_TALKING : MUMBLE_TS_PASSIVE);
    std::unique_lock lock(mutex);
    if (!seen.wait_for(lock, 5s, [&] { return talking_shown == talk; })) {
      std::fprintf(stderr, "bench_event_to_client: event %d never shown\n", i);
      stop = true;
      lock.unlock();
      reader.join();
      return 1;
    }
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(shown_at - start).count());
  }
  stop = true;
  reader.join();
  sim->shutdown();

  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at = [&](double q) { return latencies_ms[static_cast<size_t>(q * (latencies_ms.size() - 1))]; };
  std::printf(
      "event to client over %d talking-state events: p50 %.1f ms, p99 %.1f ms, max %.1f ms (target p99 <= "
      "110 ms)\n",
      EVENTS, at(0.5), at(0.99), latencies_ms.back());
  const bool clean = sim->host().faults().empty() && sim->host().leaks().empty();
  if (!clean) std::printf("host reported faults or leaks\n");
  return clean ? 0 : 1;
}
