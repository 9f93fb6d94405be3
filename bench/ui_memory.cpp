#include "bench/ui_memory.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "veskar/unique_handle.h"

namespace veskar::bench {
namespace {

constexpr double MB = 1048576.0;

std::uint64_t committed_private() {
  std::uint64_t total = 0;
  MEMORY_BASIC_INFORMATION mbi{};
  const char *p = nullptr;
  while (VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi) {
    if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) total += mbi.RegionSize;
    const char *next = static_cast<const char *>(mbi.BaseAddress) + mbi.RegionSize;
    if (next <= p) break;
    p = next;
  }
  return total;
}

// Wine's own call for reaching a host path from Windows code; absent on Windows.
using DosName = WCHAR *(CDECL *)(const char *);
DosName wine_dos_name() {
  if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return nullptr;
  return reinterpret_cast<DosName>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
}

bool read_all(const WCHAR *path, std::string &out) {
  veskar::UniqueHandle h{CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr)};
  if (!h) return false;
  char buf[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h.get(), buf, sizeof buf, &got, nullptr) != FALSE) && got > 0) out.append(buf, got);
  return ok && !out.empty();
}

// Under Wine the process is one host process whose smaps lists every mapping. Wine opens files in its
// server, so "/proc/self" would be the server's: the host process id comes from scripts/bench.sh
// (VESKAR_HOST_PID, the shell's own id before it becomes Wine), checked against the mapping of our own
// image. A mapping that Wine's address-space bookkeeping reports as committed belongs to the Windows side
// (Wine's heaps, the program's allocations, the DLLs' data); anything else (host libraries, glibc's heaps
// and arenas, the graphics stack's buffers) is the host's.
bool split_under_wine(MemoryFigures &m) {
  const DosName dos_name = wine_dos_name();
  char pid[32]{};
  if (!dos_name || !GetEnvironmentVariableA("VESKAR_HOST_PID", pid, sizeof pid)) return false;
  WCHAR *path = dos_name((std::string("/proc/") + pid + "/smaps").c_str());
  if (!path) return false;
  std::string text;
  const bool ok = read_all(path, text);
  HeapFree(GetProcessHeap(), 0, path);
  if (!ok) return false;
  const auto image = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  bool ours = false;
  std::map<std::string, double> host;
  std::istringstream in(text);
  std::string line, name;
  bool windows_side = false;
  while (std::getline(in, line)) {
    unsigned long long start = 0, end = 0;
    char perms[8]{};
    unsigned long long offset = 0;
    char dev[16]{};
    unsigned long long inode = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu %n", &start, &end, perms, &offset, dev,
                    &inode, &used) >= 6 &&
        line.find(':') > line.find(' ')) {
      name = used > 0 && static_cast<size_t>(used) < line.size() ? line.substr(used) : "";
      if (name.empty()) {  // each unnamed mapping on its own: one big buffer says more than a sum
        char range[64];
        std::snprintf(range, sizeof range, "anonymous at 0x%llx", start);
        name = range;
      }
      if (start == image) ours = true;
      MEMORY_BASIC_INFORMATION mbi{};
      windows_side = VirtualQuery(reinterpret_cast<const void *>(static_cast<std::uintptr_t>(start)), &mbi,
                                  sizeof mbi) == sizeof mbi &&
                     mbi.State == MEM_COMMIT;
      continue;
    }
    unsigned long kb = 0;
    if (std::sscanf(line.c_str(), "Anonymous: %lu kB", &kb) != 1) continue;
    if (windows_side) {
      m.wine_windows_mb += kb / 1024.0;
    } else {
      m.wine_host_mb += kb / 1024.0;
      host[name] += kb / 1024.0;
    }
  }
  if (!ours) {  // some other process: no figures rather than wrong ones
    m.wine_windows_mb = m.wine_host_mb = 0;
    return false;
  }
  for (const auto &[n, mb] : host) m.largest.push_back({n, mb});
  std::sort(m.largest.begin(), m.largest.end(), [](const auto &a, const auto &b) { return a.mb > b.mb; });
  if (m.largest.size() > 4) m.largest.resize(4);
  return true;
}

}  // namespace

MemoryFigures measure_memory() {
  MemoryFigures m;
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&pmc),
                           sizeof pmc)) {
    // Wine leaves PrivateUsage at 0 and fills the commit charge (PagefileUsage) instead.
    const SIZE_T priv = pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
    m.process_mb = priv / MB;
    m.working_set_mb = pmc.WorkingSetSize / MB;
  }
  m.windows_commit_mb = committed_private() / MB;
  m.under_wine = wine_dos_name() != nullptr;
  if (m.under_wine) m.split = split_under_wine(m);
  return m;
}

}  // namespace veskar::bench
