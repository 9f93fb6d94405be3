/*
 * Passes commands from callers to one sender thread, which the first send() starts. run() sleeps
 * until something is pending and no Hold is left, then write_batch() opens a pipe, takes the whole
 * map and writes it out. The destructor sets stop_, which ends the waits, and joins.
 */
#include "core/plugin_commands.h"

#include "core/logger.h"

namespace veskar::overlay {

PluginCommands::PluginCommands(Opener opener) : opener_(std::move(opener)) {}

PluginCommands::~PluginCommands() {
  std::thread thread;
  {
    MutexLock lock(mutex_);
    stop_ = true;
    // Moved out under the lock but joined after it is released, because run() needs mutex_ to see
    // stop_ and return.
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

std::string PluginCommands::format(std::string_view word, std::uint32_t user, int value) {
  std::string text(word);
  text += ' ';
  text += std::to_string(user);
  text += ' ';
  text += std::to_string(value);
  return text;
}

void PluginCommands::send(std::string_view word, std::uint32_t user, int value) {
  {
    MutexLock lock(mutex_);
    if (stop_) return;
    // A newer value replaces one not yet taken: 40 then 55 for the same word and user sends only
    // 55. The batch goes out in key order, not in the order of the calls.
    pending_[{std::string(word), user}] = value;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

PluginCommands::Hold::Hold(PluginCommands &commands) : commands_(commands) {
  MutexLock lock(commands_.mutex_);
  // A count and not a flag, so that overlapping Holds keep the batch back until the last one ends.
  ++commands_.holds_;
}

PluginCommands::Hold::~Hold() {
  {
    MutexLock lock(commands_.mutex_);
    --commands_.holds_;
  }
  commands_.wake_.notify_all();
}

void PluginCommands::run() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!stop_ && (pending_.empty() || holds_ != 0)) wake_.wait(lock);
    if (stop_) return;
    write_batch();
  }
}

// The batch is taken only once the pipe is open: a slider dragged while the plugin is busy thus
// collapses into one command carrying the last value, instead of the first step and then the last.
void PluginCommands::write_batch() {
  std::unique_ptr<CommandPipe> pipe;
  std::string error;
  for (int attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
    // Opening can take long; without the lock, send() can go on recording meanwhile.
    mutex_.unlock();
    Result<std::unique_ptr<CommandPipe>> opened = opener_();
    mutex_.lock();
    if (opened) {
      pipe = std::move(opened).value();
    } else {
      error = opened.error().text;
    }
    if (pipe || stop_) break;
    if (attempt < OPEN_ATTEMPTS) {
      const auto until = std::chrono::steady_clock::now() + OPEN_RETRY;
      // A wake from send() does not cut the pause short; the wait resumes towards the same
      // deadline.
      while (!stop_ && wake_.wait_until(mutex_, until)) {
      }
      if (stop_) break;
    }
  }
  while (!stop_ && holds_ != 0) wake_.wait(mutex_);
  if (stop_) return;
  auto batch = std::move(pending_);
  // A moved-from map is valid but not certain to be empty, and new sends are recorded here once
  // the lock is released.
  pending_.clear();
  mutex_.unlock();
  // After 20 failed attempts, with 19 pauses of 50 ms between them, the batch is dropped and the
  // last error logged.
  if (!pipe) {
    log_line("plugin command pipe: " + error);
  } else {
    for (const auto &[key, value] : batch) {
      const std::string text = format(key.first, key.second, value);
      if (Result<void> written = pipe->write_message(text); !written) {
        log_line("plugin command pipe: " + written.error().text);
        // The rest of the batch is dropped too; nothing is put back into pending_.
        break;
      }
      log_line("plugin command: " + text);
    }
    pipe.reset();
  }
  mutex_.lock();
}

}  // namespace veskar::overlay
