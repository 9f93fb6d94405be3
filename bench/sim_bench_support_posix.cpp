#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include "sim_bench_support.h"

namespace sim_bench {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void use_private_runtime_dir() {
  char tmpl[] = "/tmp/veskar-bench-XXXXXX";
  if (const char *dir = mkdtemp(tmpl)) {
    chmod(dir, 0700);
    setenv("XDG_RUNTIME_DIR", dir, 1);
  }
}

}  // namespace sim_bench
