// The application's reader and preference logic at ten snapshots a second with 100 people: the share of
// one core the process uses and its memory. The snapshots come from the plugin's own pipe server end on a
// thread of this process, which writes a prepared text and so adds next to nothing.
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/application.h"
#include "overlay_snapshot_text.h"
#include "pipe_server.h"

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#endif

using namespace veskar::overlay;
using namespace std::chrono_literals;

namespace {

double cpu_seconds() {
#ifdef _WIN32
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  auto v = [](FILETIME f) { return (double(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) / 1e7; };
  return v(k) + v(u);
#else
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
#endif
}

// Private bytes and working set on Windows (Wine may report no private bytes: then the commit charge);
// resident set on POSIX.
std::string memory_text() {
  char buf[96];
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&pmc),
                            sizeof pmc))
    return "memory unknown";
  const double priv = (pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage) / 1048576.0;
  std::snprintf(buf, sizeof buf, "private bytes %.1f MiB, working set %.1f MiB", priv,
                pmc.WorkingSetSize / 1048576.0);
#else
  std::ifstream in("/proc/self/status");
  std::string key;
  double kib = 0;
  while (in >> key)
    if (key == "VmRSS:") {
      in >> kib;
      break;
    }
  std::snprintf(buf, sizeof buf, "RSS %.1f MiB", kib / 1024.0);
#endif
  return buf;
}

}  // namespace

int main() {
#ifndef _WIN32
  char tmpl[] = "/tmp/veskar-bench-XXXXXX";
  const char *runtime = mkdtemp(tmpl);
  if (!runtime) return 1;
  setenv("XDG_RUNTIME_DIR", runtime, 1);
#endif
  const auto install = std::filesystem::temp_directory_path() / "veskar-bench-overlay";
  std::filesystem::create_directories(install);
  Logger logger(install);  // no "config/debug": no log, as for users
  Application app(install, std::nullopt, logger);
  HeadlessFrontend frontend;
  std::thread ui([&] { app.run(frontend); });

  veskar::plugin::StopSignal stop;
  stop.prepare();
  veskar::plugin::PipeServer server(veskar::plugin::PipeKind::state, stop);
  if (!server.create() || !server.wait_for_client()) return 1;
  const std::string text = bench_snapshot_text(100, 20);
  const char len[4] = {char(text.size() & 0xFF), char(text.size() >> 8 & 0xFF),
                       char(text.size() >> 16 & 0xFF), char(text.size() >> 24 & 0xFF)};
  auto pump = [&](std::chrono::seconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      if (!server.write_message(len, 4) || !server.write_message(text.data(), text.size())) return false;
      next += 100ms;
      std::this_thread::sleep_until(next);
    }
    return true;
  };
  if (!pump(2s)) return 1;  // warm-up
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  if (!pump(20s)) return 1;
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const std::size_t users = app.context().view.snapshot()->users.size();
  std::printf(
      "overlay reader: 10 snapshots/s, %zu users, %zu bytes each: CPU %.2f%% of one core (target <= 1%%), "
      "process %s (no window)\n",
      users, text.size(), 100.0 * cpu / wall, memory_text().c_str());
  server.close(true);
  stop.set();
  app.request_stop();
  ui.join();
  std::error_code ec;
  std::filesystem::remove_all(install, ec);
  return 0;
}
