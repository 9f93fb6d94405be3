// The bench's memory figures for the overlay process: the whole process as the system reports it, what
// the Windows side of the process has committed (a walk of the address space), and under Wine the split
// of resident anonymous memory between the Windows side and Wine's host libraries. Bench thread only.
#pragma once

#include <string>
#include <vector>

namespace veskar::bench {

struct HostRegion {
  std::string name;  // the mapped file, or "[heap]", "anonymous", ...
  double mb = 0;     // resident anonymous memory in it
};

struct MemoryFigures {
  double process_mb = 0;         // GetProcessMemoryInfo: private bytes (Wine: resident anonymous + swap)
  double working_set_mb = 0;     //
  double windows_commit_mb = 0;  // committed MEM_PRIVATE regions seen by VirtualQuery
  bool under_wine = false;
  bool split = false;               // the two figures below were read (Wine, /proc reachable)
  double wine_windows_mb = 0;       // resident anonymous memory inside the Windows address space
  double wine_host_mb = 0;          // resident anonymous memory outside it (host libraries, their heaps)
  std::vector<HostRegion> largest;  // the largest host regions, biggest first
};

MemoryFigures measure_memory();

}  // namespace veskar::bench
