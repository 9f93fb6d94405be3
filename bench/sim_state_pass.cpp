// CPU time of one pass of the state worker on a 1,000-user server with 100 users in the local channel:
// the plugin in mumble-sim with a client reading every snapshot, over the passes counted. Two figures:
// the worker thread's own CPU time (the plugin's threads are the ones that start with mumble_init; the
// state worker is the one of them that works while a client reads), and the whole process's CPU time
// minus the same process idle, which adds Mumble's main thread answering the worker's calls and the
// client's reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "mumble_sim/pipe_client.h"
#include "mumble_sim/sim.h"
#include "sim_bench_support.h"

int main() {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  sim_bench::use_private_runtime_dir();
  std::string error;
  auto sim = mumble_sim::Sim::load(VESKAR_PLUGIN_PATH, &error);
  const std::vector<uint64_t> before = sim_bench::thread_ids();
  if (!sim || sim->init() != MUMBLE_EC_OK) {
    std::fprintf(stderr, "bench_state_pass: %s\n", error.c_str());
    return 1;
  }
  sim->add_channel(1, "Local");
  for (int c = 2; c <= 9; ++c) sim->add_channel(c, "Channel " + std::to_string(c));
  sim->set_local_user("Me", 1, std::string(40, 'f'));
  for (int i = 1; i < 1000; ++i) {
    char hash[41];
    std::snprintf(hash, sizeof(hash), "%040x", i * 2654435761u);
    sim->add_user("User " + std::to_string(i), i % 10 == 0 ? 1 : 2 + i % 8, hash);
  }
  std::vector<uint64_t> workers;
  for (uint64_t id : sim_bench::thread_ids())
    if (std::find(before.begin(), before.end(), id) == before.end()) workers.push_back(id);
  sim->connect();
  sim->talk(sim->local_user(), MUMBLE_TS_PASSIVE);  // the first event after registration runs a full refresh

  constexpr auto PERIOD = 4s;
  // Idle: no client, so the state worker only waits.
  double cpu = sim_bench::process_cpu_seconds();
  auto wall = Clock::now();
  std::this_thread::sleep_for(PERIOD);
  const double idle_rate =
      (sim_bench::process_cpu_seconds() - cpu) / std::chrono::duration<double>(Clock::now() - wall).count();

  auto client = mumble_sim::PipeClient::open_with_retry(mumble_sim::PipeName::state, 10s);
  if (!client || !mumble_sim::read_snapshot(*client, 5s)) {
    std::fprintf(stderr, "bench_state_pass: no snapshot\n");
    return 1;
  }
  int passes = 0;
  size_t size = 0;
  std::vector<double> worker_cpu;
  for (uint64_t id : workers) worker_cpu.push_back(sim_bench::thread_cpu_seconds(id));
  cpu = sim_bench::process_cpu_seconds();
  wall = Clock::now();
  while (Clock::now() - wall < PERIOD) {
    auto text = mumble_sim::read_snapshot(*client, 5s);
    if (!text) break;
    size = text->size();
    ++passes;
  }
  const double busy = sim_bench::process_cpu_seconds() - cpu;
  double worker_busy = -1;  // the busiest of the plugin's threads: the state worker
  for (size_t i = 0; i < workers.size(); ++i)
    if (worker_cpu[i] >= 0)
      worker_busy = std::max(worker_busy, sim_bench::thread_cpu_seconds(workers[i]) - worker_cpu[i]);
  const double seconds = std::chrono::duration<double>(Clock::now() - wall).count();
  client.reset();
  sim->shutdown();
  const double per_pass_us = (busy - idle_rate * seconds) / passes * 1e6;
  std::printf("state pass, 1000 users (100 in the local channel), %d passes, snapshot %zu bytes:\n", passes,
              size);
  if (worker_busy >= 0)
    std::printf("  state worker thread: %.0f us CPU per pass\n", worker_busy / passes * 1e6);
  std::printf("  whole process minus idle (%.2f%% of a core): %.0f us CPU per pass\n", idle_rate * 100,
              per_pass_us);
  return sim->host().faults().empty() ? 0 : 1;
}
