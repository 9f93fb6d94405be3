// PluginCommands: the command pipe's sender. send() only records the latest value per (word, user) and
// wakes the sender thread, so the interface never waits for the pipe; the thread opens the pipe, takes
// everything pending as one batch and writes one message per command. mutex_ guards pending_ and holds_.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/platform.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay {

class PluginCommands {
 public:
  static constexpr int OPEN_ATTEMPTS = 20;
  static constexpr std::chrono::milliseconds OPEN_RETRY{50};
  using Opener = std::function<Result<std::unique_ptr<CommandPipe>>()>;

  explicit PluginCommands(Opener opener = open_command_pipe);
  ~PluginCommands();  // ends the thread; whatever is still pending is dropped

  void send(std::string_view word, std::uint32_t user, int value);

  // While a Hold lives, sends are recorded but no batch is taken, so commands issued together (a
  // person's mute and volume for his new session) travel in one batch. A split would put the second
  // half behind the plugin's handling of the first, and a slow Mumble can outlast the reopen attempts.
  class Hold {
   public:
    explicit Hold(PluginCommands &commands);
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

   private:
    PluginCommands &commands_;
  };

  // "mute 12 1": the text of one command message.
  static std::string format(std::string_view word, std::uint32_t user, int value);

 private:
  void run();
  // Called and left with mutex_ held; lets go of it while the pipe opens and while it writes.
  void write_batch() REQUIRES(mutex_);

  Opener opener_;
  Mutex mutex_;
  CondVar wake_;
  std::map<std::pair<std::string, std::uint32_t>, int> pending_ GUARDED_BY(mutex_);
  int holds_ GUARDED_BY(mutex_) = 0;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace veskar::overlay
