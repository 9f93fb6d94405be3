// The Linux window benchmarks' measurements: CPU time spent, memory fields of /proc, and the frame and
// idle runs both windows are put through. POSIX only; the bench's one thread.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>

#include "ui_bench_views.h"

namespace veskar::bench {

inline double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// kB fields of a /proc file, summed over the names given.
inline double proc_mb(const char *file, std::initializer_list<const char *> names) {
  std::ifstream in(file);
  std::string line;
  double kb = 0;
  while (std::getline(in, line))
    for (const char *n : names)
      if (line.rfind(n, 0) == 0) kb += std::stod(line.substr(std::string(n).size()));
  return kb / 1024;
}

struct ProcMemory {
  double private_mb = 0, anonymous_mb = 0, resident_mb = 0;
};
inline ProcMemory proc_memory() {
  return {proc_mb("/proc/self/smaps_rollup", {"Private_Clean:", "Private_Dirty:"}),
          proc_mb("/proc/self/status", {"RssAnon:"}), proc_mb("/proc/self/status", {"VmRSS:"})};
}

// Milliseconds per frame over `frames` views of 50 people with 1-5 talking: each view differs, so each
// is one redraw.
template <class Surface>
double frame_ms(Frontend<Surface> &fe, int frames) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) fe.set_view(crowd(50, 1 + i % 5));
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

// Ten unchanged views a second for `span`, the loop running between them: the share of one core spent
// (in percent) and the frames drawn meanwhile (which should be none).
struct IdleLoad {
  double percent_of_core = 0;
  int redraws = 0;
};
template <class Surface>
IdleLoad idle_load(Frontend<Surface> &fe, std::chrono::seconds span) {
  using Clock = std::chrono::steady_clock;
  const overlay::PluginView same = crowd(50, 3);
  fe.set_view(same);
  const int before = fe.win.frames();
  const double cpu0 = cpu_seconds();
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    fe.set_view(same);
    fe.win.run_until(std::min(end, Clock::now() + std::chrono::milliseconds(100)));
  }
  return {(cpu_seconds() - cpu0) / static_cast<double>(span.count()) * 100, fe.win.frames() - before};
}

}  // namespace veskar::bench
