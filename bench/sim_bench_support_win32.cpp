/*
 * Takes CPU times as kernel plus user time from Win32 counters and lists threads through a
 * Toolhelp snapshot. Those ids are opened later for per-thread times. A failed read gives 0 for
 * the process, -1 for a thread.
 */
#include <windows.h>

#include <tlhelp32.h>

#include "sim_bench_support.h"
#include "veskar/unique_handle.h"

namespace sim_bench {

double process_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  // Joins the two 32-bit halves: high 1 and low 0 make 4294967296 ticks, about 429.5 s.
  const auto ticks = [](const FILETIME &t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 1e-7;  // 100 ns units
}

std::vector<uint64_t> thread_ids() {
  std::vector<uint64_t> ids;
  veskar::UniqueHandle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)};
  if (!snapshot) return ids;
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize is set.
  entry.dwSize = sizeof(entry);
  // The snapshot covers the whole system, so the owner check keeps only this process's threads.
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
  return ids;
}

double thread_cpu_seconds(uint64_t id) {
  veskar::UniqueHandle thread{OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id))};
  if (!thread) return -1;
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread.get(), &created, &exited, &kernel, &user)) return -1;
  const auto ticks = [](const FILETIME &t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 1e-7;
}

void use_private_runtime_dir() {}

}  // namespace sim_bench
