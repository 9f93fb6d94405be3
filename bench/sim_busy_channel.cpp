// Time from a talking-state event to a client holding a snapshot that shows it, on a busy server: 200
// users, 100 of them in the local channel, 5 of them talking by turns. Every call the plugin's workers
// make through Mumble's main thread costs what it costs in the real client (100 calls some 10-15 ms),
// so every fifth pass, which asks Mumble about each local user's mute, is a slow one. 300 events at
// uneven intervals fall at every point of the passes. Prints the cost of 100 calls and the time between
// snapshots (every pass, and the ones that end a fifth pass), then p50, p99 and the maximum of the
// latency.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mumble_sim/sim.h"
#include "sim_bench_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What 100 calls posted to Mumble's main thread from another thread cost in the real client, the hop
// between the threads included (10-15 ms measured there; the upper end here).
constexpr double HUNDRED_CALLS_MS = 15.0;

// Milliseconds that 100 calls from this thread through the main thread take now.
double hundred_calls_ms(mumble_sim::Sim &sim, mumble_userid_t user) {
  const MumbleAPI_v_1_2_x api = sim.host().table();
  const auto conn = sim.connection();
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) {
    bool muted = false;
    api.isUserLocallyMuted(mumble_sim::Sim::PLUGIN_ID, conn, user, &muted);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  auto sim = sim_bench::start_sim("bench_busy_channel");
  if (!sim) return 1;
  sim->add_channel(1, "Raid");
  for (int c = 2; c <= 6; ++c) sim->add_channel(c, "Channel " + std::to_string(c));
  sim->set_local_user("Me", 1, std::string(40, 'f'));
  std::vector<mumble_userid_t> talkers;
  for (int i = 1; i < 200; ++i) {
    char hash[41];
    std::snprintf(hash, sizeof(hash), "%040x", i * 2654435761u);
    const bool local = i < 100;  // with the local user, 100 in the local channel
    const auto id = sim->add_user("User " + std::to_string(i), local ? 1 : 2 + i % 5, hash);
    if (local && talkers.size() < 5) talkers.push_back(id);
  }
  sim->connect();
  sim->talk(talkers[0], MUMBLE_TS_PASSIVE);  // the first event after registration runs a full refresh
  // The hop alone costs what it costs on this machine (the least of a few tries: the first ones find
  // the threads cold); the main thread's own work makes up the rest.
  double hop_ms = hundred_calls_ms(*sim, talkers[0]);
  for (int i = 0; i < 5; ++i) hop_ms = std::min(hop_ms, hundred_calls_ms(*sim, talkers[0]));
  sim->host().set_call_latency(
      std::chrono::microseconds(static_cast<int64_t>(std::max(0.0, HUNDRED_CALLS_MS - hop_ms) * 10)));
  const double calls_ms = hundred_calls_ms(*sim, talkers[0]);

  std::map<mumble_userid_t, bool> shown;  // talker -> talking in the last snapshot
  std::map<mumble_userid_t, Clock::time_point> changed_at;
  std::vector<double> gaps_ms;  // between consecutive snapshots
  Clock::time_point last;
  sim_bench::SnapshotWatch watch([&](const std::string &text, Clock::time_point now) {
    const auto ids = sim_bench::talking_ids(text);
    if (last != Clock::time_point())
      gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    for (mumble_userid_t t : talkers) {
      const bool talking = std::find(ids.begin(), ids.end(), t) != ids.end();
      if (talking != shown[t]) changed_at[t] = now;
      shown[t] = talking;
    }
  });

  std::mt19937 random(11);
  std::map<mumble_userid_t, bool> state;
  std::vector<double> latencies_ms;
  constexpr int EVENTS = 500;
  for (int i = 0; i < EVENTS; ++i) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(random)));
    const mumble_userid_t who = talkers[static_cast<size_t>(i) % talkers.size()];
    const bool talk = !state[who];
    state[who] = talk;
    const auto start = Clock::now();
    sim->talk(who, talk ? MUMBLE_TS_TALKING : MUMBLE_TS_PASSIVE);
    if (!watch.wait([&] { return shown[who] == talk; }, 5s)) {
      std::fprintf(stderr, "bench_busy_channel: event %d never shown\n", i);
      return 1;
    }
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(changed_at[who] - start).count());
  }
  watch.stop();
  sim->shutdown();

  // The client's first snapshot came at once, so the passes count from it: every fifth gap ends a
  // fifth pass.
  std::vector<double> fifth, other;
  for (size_t i = 0; i < gaps_ms.size(); ++i) ((i + 1) % 5 == 4 ? fifth : other).push_back(gaps_ms[i]);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at = [&](double q) { return sim_bench::at_quantile(latencies_ms, q); };
  std::printf(
      "busy channel, 200 users (100 in the local channel, 5 talking), 100 calls through the main thread "
      "%.1f ms:\n",
      calls_ms);
  std::printf("  time between snapshots: %.1f ms (median), %.1f ms before a fifth pass's snapshot (median)\n",
              median(other), median(fifth));
  std::printf(
      "  talking event to client over %d events: p50 %.1f ms, p99 %.1f ms, max %.1f ms (target p99 < 110 "
      "ms)\n",
      EVENTS, at(0.5), at(0.99), latencies_ms.back());
  return sim_bench::host_verdict(*sim);
}
