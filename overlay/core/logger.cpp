/*
 * Appends time-stamped lines to logs/debug.log while config/debug exists. log_line() forwards to
 * the one registered Logger and drops the line when there is none. The file is opened anew for
 * each line under the logger's mutex, and a failure to open it loses the line without telling the
 * caller.
 */
#include "core/logger.h"

#include <atomic>
#include <ctime>
#include <fstream>
#include <system_error>

namespace veskar::overlay {
namespace fs = std::filesystem;

Logger::Logger(fs::path install_dir, TimeText time_text)
    : debug_flag_(install_dir / "config" / "debug"),
      log_file_(install_dir / "logs" / "debug.log"),
      time_text_(std::move(time_text)) {}

namespace {
// One mutex for both conversions, since std::localtime and std::gmtime may share a static buffer;
// each result is copied out before the lock is released.
Mutex &time_buffer_mutex() {
  static Mutex m;
  return m;
}
}  // namespace

std::optional<std::tm> local_tm(std::time_t t) {
  MutexLock lock(time_buffer_mutex());
  const std::tm *tm = std::localtime(&t);
  return tm ? std::optional<std::tm>(*tm) : std::nullopt;
}

std::optional<std::tm> utc_tm(std::time_t t) {
  MutexLock lock(time_buffer_mutex());
  const std::tm *tm = std::gmtime(&t);
  return tm ? std::optional<std::tm>(*tm) : std::nullopt;
}

std::string Logger::local_time_text() {
  char buf[16] = "00:00:00";
  // When the time cannot be converted, the preset "00:00:00" stays.
  if (auto tm = local_tm(std::time(nullptr))) std::strftime(buf, sizeof buf, "%H:%M:%S", &*tm);
  return buf;
}

void Logger::log(std::string_view text) {
  std::error_code ec;
  // Checked on every line so that creating or removing the flag takes effect without a restart.
  if (!fs::exists(debug_flag_, ec)) return;
  MutexLock lock(mutex_);
  fs::create_directories(log_file_.parent_path(), ec);
  const auto size = fs::file_size(log_file_, ec);
  // A log file that does not exist yet sets ec and skips the rotation. The size is checked before
  // writing, so the last line may carry the file past the limit.
  if (!ec && size > ROTATE_BYTES) {
    fs::path previous = log_file_;
    previous += ".1";
    fs::remove(previous, ec);
    fs::rename(log_file_, previous, ec);
  }
  std::ofstream out(log_file_, std::ios::binary | std::ios::app);
  if (!out) return;
  const std::string stamp = time_text_();
  std::string line;
  line.reserve(stamp.size() + text.size() + 4);
  line += '[';
  line += stamp;
  line += "] ";
  line += text;
  line += '\n';
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void Logger::log_exception(std::string_view what) {
  std::string text = "UNHANDLED EXCEPTION:\n";
  text.append(what);
  log(text);
}

namespace {
std::atomic<Logger *> global_logger{nullptr};
}

void set_global_logger(Logger *logger) {
  // The pointer is not owned: the Logger must outlive every log_line() call that may have loaded
  // it.
  global_logger.store(logger);
}

void log_line(std::string_view text) {
  if (Logger *logger = global_logger.load()) logger->log(text);
}

}  // namespace veskar::overlay
