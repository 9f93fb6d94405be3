// What the mumble-sim benchmarks need from the system: process and thread CPU times, and on POSIX a
// runtime folder of their own so their pipes meet no other session's. Called from the benchmark's main
// thread.
#pragma once

#include <cstdint>
#include <vector>

namespace sim_bench {

// CPU time of the whole process so far (user + system), in seconds.
double process_cpu_seconds();
// The ids of the process's threads right now.
std::vector<uint64_t> thread_ids();
// CPU time of one thread of this process so far, in seconds; negative when it cannot be read.
double thread_cpu_seconds(uint64_t id);
// POSIX: points XDG_RUNTIME_DIR at a fresh 0700 folder. Windows: nothing (pipe names are global).
void use_private_runtime_dir();

}  // namespace sim_bench
