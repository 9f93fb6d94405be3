// Time from a talking-state event in Mumble to a client of the state pipe holding a snapshot that shows
// it: the plugin in mumble-sim, a raid-sized server, 240 events at uneven intervals so they fall at every
// point of the worker's 100 ms pass. Prints p50, p99 and the maximum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

  bool talking_shown = false;
  Clock::time_point shown_at;
  sim_bench::SnapshotWatch watch([&](const std::string &text, Clock::time_point at) {
    const bool talking = shows_talking(text, speaker);
    if (talking != talking_shown) shown_at = at;
    talking_shown = talking;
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
    if (!watch.wait([&] { return talking_shown == talk; }, 5s)) {
      std::fprintf(stderr, "bench_event_to_client: event %d never shown\n", i);
      return 1;
    }
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(shown_at - start).count());
  }
  watch.stop();
  sim->shutdown();

  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at = [&](double q) { return sim_bench::at_quantile(latencies_ms, q); };
  std::printf(
      "event to client over %d talking-state events: p50 %.1f ms, p99 %.1f ms, max %.1f ms (target p99 <= "
      "110 ms)\n",
      EVENTS, at(0.5), at(0.99), latencies_ms.back());
  return sim_bench::host_verdict(*sim);
}
