/*
 * Reads CPU times from the process clock and Linux's /proc, and makes a temporary runtime folder
 * that is deleted at exit. Thread ids listed here key the later per-thread reads. The folder's
 * path sits in a function static because exit handlers take no arguments.
 */
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim_bench_support.h"

namespace sim_bench {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<uint64_t> thread_ids() {
  std::vector<uint64_t> ids;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (dirent *e = readdir(dir))
      if (e->d_name[0] != '.') ids.push_back(std::stoull(e->d_name));
    closedir(dir);
  }
  return ids;
}

double thread_cpu_seconds(uint64_t id) {
  // The first field of schedstat is the time the thread has run, in nanoseconds.
  std::ifstream in("/proc/self/task/" + std::to_string(id) + "/schedstat");
  unsigned long long ns = 0;
  // A thread that has ended has no file, so the read fails.
  if (!(in >> ns)) return -1;
  return static_cast<double>(ns) * 1e-9;
}

namespace {
std::string &runtime_dir_made() {
  static std::string dir;
  return dir;
}
void remove_runtime_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(runtime_dir_made(), ignored);
}
}  // namespace

void use_private_runtime_dir() {
  char tmpl[] = "/tmp/veskar-bench-XXXXXX";
  if (const char *dir = mkdtemp(tmpl)) {
    // Gone again when the benchmark ends, sockets and all.
    runtime_dir_made() = dir;
    // Registered after the static string is constructed, so at exit the handler runs before that
    // string is destroyed.
    std::atexit(remove_runtime_dir);
    chmod(dir, 0700);
    setenv("XDG_RUNTIME_DIR", dir, 1);
  }
}

}  // namespace sim_bench
