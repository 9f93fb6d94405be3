// What the mumble-sim benchmarks need from the system: the process's CPU time, and on POSIX a runtime
// folder of their own so their pipes meet no other session's. Called from the benchmark's main thread.
#pragma once

namespace sim_bench {

// CPU time of the whole process so far (user + system), in seconds.
double process_cpu_seconds();
// POSIX: points XDG_RUNTIME_DIR at a fresh 0700 folder. Windows: nothing (pipe names are global).
void use_private_runtime_dir();

}  // namespace sim_bench
