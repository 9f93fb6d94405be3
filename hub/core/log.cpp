#include "core/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "veskar/thread_annotations.h"

namespace veskar::hub {
namespace {
std::atomic<int> g_level{static_cast<int>(LogLevel::info)};
}

void set_log_level(LogLevel level) {
  g_level = static_cast<int>(level);
}

void log_line(LogLevel level, std::string_view area, std::string_view text) {
  if (static_cast<int>(level) < g_level) return;
  static constexpr const char *names[] = {"debug", "info", "warn", "error", "notice"};
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  {
    static Mutex m;  // gmtime's result is shared
    MutexLock lock(m);
    tm = *std::gmtime(&t);
  }
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  std::string line;
  line.reserve(64 + text.size());
  line += stamp;
  line += ' ';
  line += names[static_cast<int>(level)];
  line += ' ';
  line += area;
  line += ": ";
  // One event, one line: a newline inside a name must not forge a second entry.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // stdio locks the stream for the one call, so a line is never split by another thread's.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace veskar::hub
