// The last line of both Linux window benchmarks: the process's memory with the overlay shown, against the
// one target the overlay's memory is held to on Linux. POSIX only (reads /proc).
#pragma once

#include <cstdio>

#include "ui_bench_proc.h"

namespace veskar::bench {

inline constexpr double PRIVATE_MB_TARGET = 25;

// `tag` starts the line ("ui_x11"); `shown` names what is shown ("window", "surface").
inline void print_shown_memory(const char *tag, const char *shown) {
  const ProcMemory mem = proc_memory();
  std::printf(
      "%s: memory with the %s shown: private %.1f MB (anonymous %.1f MB), resident %.1f MB; target <= %.0f "
      "MB "
      "private: %s\n",
      tag, shown, mem.private_mb, mem.anonymous_mb, mem.resident_mb, PRIVATE_MB_TARGET,
      mem.private_mb <= PRIVATE_MB_TARGET ? "met" : "NOT met");
}

}  // namespace veskar::bench
