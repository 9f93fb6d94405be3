// The Linux window benchmarks' process figures: CPU time spent and memory fields of /proc. POSIX only;
// any thread.
#pragma once

#include <time.h>

#include <fstream>
#include <initializer_list>
#include <string>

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

}  // namespace veskar::bench
