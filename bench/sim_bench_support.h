// What the mumble-sim benchmarks need from the system and share: process and thread CPU times, on POSIX a
// runtime folder of their own so their pipes meet no other session's, the simulated host started with
// the plugin, and the talking ids of a snapshot. Called from the benchmark's main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mumble_sim/sim.h"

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

}  // namespace sim_bench
