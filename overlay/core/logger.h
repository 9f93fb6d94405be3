// The application's debug log: "[HH:MM:SS] text" lines in "<install>/logs/debug.log", written only
// while "<install>/config/debug" exists, rotated to "debug.log.1" past 524288 bytes.
// Any thread; mutex_ serialises the writes and the rotation.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/thread_annotations.h"

namespace veskar::overlay {

class Logger {
 public:
  static constexpr std::uintmax_t ROTATE_BYTES = 524288;
  // Local wall-clock time as "HH:MM:SS"; injectable for tests.
  using TimeText = std::function<std::string()>;

  explicit Logger(std::filesystem::path install_dir, TimeText time_text = local_time_text);

  void log(std::string_view text);
  // "UNHANDLED EXCEPTION:\n" followed by the error's text.
  void log_exception(std::string_view what);

  const std::filesystem::path &log_file() const { return log_file_; }
  static std::string local_time_text();

 private:
  std::filesystem::path debug_flag_;
  std::filesystem::path log_file_;
  TimeText time_text_;
  Mutex mutex_;  // one writer at a time: the rotation and the append
};

// std::localtime and std::gmtime share one buffer: every caller in the application goes through these,
// which take one lock around the call.
std::optional<std::tm> local_tm(std::time_t t);
std::optional<std::tm> utc_tm(std::time_t t);

// The process-wide logger the components write to; logging is a no-op until one is installed.
void set_global_logger(Logger *logger);
void log_line(std::string_view text);

}  // namespace veskar::overlay
