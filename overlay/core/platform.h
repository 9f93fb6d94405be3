// What the overlay application needs from the operating system, one function or small class per
// service. Implemented once per platform (overlay/win32/*_win32.cpp, overlay/posix/*_posix.cpp).
// Unless a comment says otherwise, a function may be called from any thread and holds no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/result.h"
#include "veskar/utf.h"

namespace veskar::overlay {

// Paths cross every boundary of the application as UTF-8 text (veskar/utf.h).
using veskar::path_from_utf8;
using veskar::path_utf8;

// The client end of the plugin's state pipe, in message mode. One reading thread; cancel() may be
// called from any other thread and makes a blocked or later read fail.
class StatePipe {
 public:
  virtual ~StatePipe() = default;
  // One read of at most n bytes into buf. Ok only when exactly n bytes arrived as one message; a
  // failed, shorter or longer read (the message did not fit) is an error with the reason.
  virtual Result<void> read_exact(char *buf, std::size_t n) = 0;
  virtual void cancel() = 0;
};

// Waits up to 1000 ms for the state pipe to be offered, then opens it for reading in message mode.
// On failure the error carries the system's code.
Result<std::unique_ptr<StatePipe>> open_state_pipe();

// The client end of the plugin's command pipe, opened for writing without buffering. One thread.
class CommandPipe {
 public:
  virtual ~CommandPipe() = default;
  // One write call: one message.
  virtual Result<void> write_message(std::string_view text) = 0;
};

// One attempt to open the command pipe; an error with the reason when it is absent or busy.
Result<std::unique_ptr<CommandPipe>> open_command_pipe();

// The single-instance guard ("VeskarSingleInstance"), held for as long as the object lives. It also
// hears later starts of the program: listen() runs fn on a thread of its own each time one knocks,
// until the guard goes (its destructor stops and joins that thread before it lets the guard go).
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // Once; false and the reason in *error when later starts cannot be heard.
  virtual bool listen(std::function<void()> fn, std::string *error) = 0;
};
enum class InstanceResult { acquired, already_running, failed };
// On acquired, *lock owns the guard.
InstanceResult acquire_single_instance(std::unique_ptr<InstanceLock> *lock, std::string *error);
// A later start's knock on the running instance's door; false when nobody listens. Never blocks.
bool knock_on_running_instance();

// The install folder written by the installer (HKCU "Software\Veskar" "InstallDir"), nullopt when it
// is not set; always nullopt on POSIX, where no installer writes one.
std::optional<std::filesystem::path> registry_install_dir();
// The folder that stands in: %LOCALAPPDATA%\Veskar; POSIX: $XDG_DATA_HOME/veskar or
// ~/.local/share/veskar. Also where the oldest versions kept their settings.
std::optional<std::filesystem::path> default_install_dir();
// The folder of the running program.
std::filesystem::path program_dir();

// The launcher's process: false when no such process exists any more or it has ended.
// Errors other than "no such process" count as alive: we never stop on a doubt.
bool process_alive(std::uint32_t pid);
// Ends the whole process at once with this exit code.
[[noreturn]] void exit_process(int code);

// Environment of this process, in UTF-8.
std::optional<std::string> get_env(const std::string &name);
void remove_env(const std::string &name);
// The process's own arguments, in UTF-8.
std::vector<std::string> command_line();

// Replaces `to` by `from` in one step (readers see the old or the new file). One attempt; callers
// retry.
Result<void> replace_file(const std::filesystem::path &from, const std::filesystem::path &to);
// Flushes a written file to the disk before it is swapped in.
Result<void> flush_file(const std::filesystem::path &file);

// Data protection for the current user (Windows DPAPI). The POSIX build has no such service and always
// fails with a clear reason.
Result<std::string> protect_data(std::string_view plain);
Result<std::string> unprotect_data(std::string_view sealed);

}  // namespace veskar::overlay
