/*
 * Runs a child through posix_spawn and follows it by its process id. The constructor builds the
 * environment, arguments and redirections and throws if the start fails; wait polls until the
 * child ends or the limit passes. The reaped flag links wait to the destructor, which kills and
 * collects a child that wait has not collected.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "process.h"

extern char **environ;

namespace veskar::launcher::testing {

struct Process::Impl {
  pid_t pid = 0;
  // Set once waitpid has collected the child; from then on the system may give its id to another
  // process.
  bool reaped = false;
};

Process::Process(const ProcessSpec &what) : impl_(std::make_unique<Impl>()) {
  std::map<std::string, std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto &[k, v] : what.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> env_strings;
  for (auto &[k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char *> envp, argv;
  // Pointers are taken only after env_strings is complete, since growing the vector would move the
  // strings.
  for (auto &s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = what.args;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!what.out_path.empty())
    posix_spawn_file_actions_addopen(&actions, 1, what.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!what.err_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, what.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in order, so relative output paths are opened from the test's own folder
  // before the child changes to cwd.
  if (!what.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, what.cwd.c_str());
  int rc = posix_spawn(&impl_->pid, what.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error instead of setting errno. Throwing here skips the destructor, so
  // no kill is sent to an unset id.
  if (rc != 0) throw std::runtime_error("posix_spawn " + what.program + ": " + std::strerror(rc));
}

Process::~Process() {
  if (!impl_->reaped) {
    ::kill(impl_->pid, SIGKILL);
    ::waitpid(impl_->pid, nullptr, 0);
  }
}

unsigned long Process::pid() const {
  return static_cast<unsigned long>(impl_->pid);
}

std::optional<Exit> Process::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
    if (r == impl_->pid) {
      impl_->reaped = true;
      // A child ended by SIGTERM (15) gives code 143 and signal 15.
      if (WIFSIGNALED(status)) return Exit{128 + WTERMSIG(status), WTERMSIG(status)};
      return Exit{WEXITSTATUS(status), 0};
    }
    // Tested after waitpid, so even a limit of zero looks at the child once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::send_signal(int signal) {
  ::kill(impl_->pid, signal);
}

std::string native_path(const std::string &build_path) {
  return build_path;
}

bool process_alive(unsigned long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) == 0) {
    // A zombie still answers; it counts as gone.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lu/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f) return false;
    char state = 0;
    int n = std::fscanf(f, "%*d %*s %c", &state);
    std::fclose(f);
    return n == 1 && state != 'Z';
  }
  // Any other error, such as EPERM, means that the process exists but may not be signalled.
  return errno != ESRCH;
}

}  // namespace veskar::launcher::testing
