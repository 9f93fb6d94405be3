// One line per event on stderr: "<UTC time> <level> <area>: <text>". Any thread; each line is written
// with one write so lines of several threads never interleave. Secrets (tokens, passwords, cookies) are
// never handed to it: callers log names and ids only.
#pragma once

#include <string_view>

namespace veskar::hub {

// `notice` is never dropped: the start and stop lines a supervisor (or a test) waits for.
enum class LogLevel { debug, info, warn, error, notice };

void log_line(LogLevel level, std::string_view area, std::string_view text);
inline void log_info(std::string_view area, std::string_view text) {
  log_line(LogLevel::info, area, text);
}
inline void log_warn(std::string_view area, std::string_view text) {
  log_line(LogLevel::warn, area, text);
}
inline void log_error(std::string_view area, std::string_view text) {
  log_line(LogLevel::error, area, text);
}

// Below this level lines are dropped (tests and benchmarks quiet the per-request lines).
void set_log_level(LogLevel level);

}  // namespace veskar::hub
