// POSIX child handling: posix_spawn with the inherited descriptors and environment; SIGINT, SIGTERM,
// SIGHUP and SIGQUIT stand in for console events. They are taken by one thread of ours through
// sigwait; the child "handle" is its pid, closed by reaping it, so the pid cannot be reused while
// either thread may still signal it.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "child.h"
#include "launcher_env.h"
#include "report.h"
#include "shared_child.h"

extern char **environ;

namespace veskar::launcher {
namespace {

constexpr int CONTROL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr auto GRACE = std::chrono::milliseconds(5000);

struct Reap {
  static void close(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
};

SharedChild<pid_t, Reap> child_process;
std::vector<Text> launcher_arguments;

sigset_t control_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : CONTROL_SIGNALS) sigaddset(&set, s);
  return set;
}

// Waits for `pid` to end without reaping it; true when it has ended. timeout < 0: no limit.
bool wait_ended(pid_t pid, std::chrono::milliseconds timeout, siginfo_t *info) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t si{};
    int flags = WEXITED | WNOWAIT | (timeout.count() < 0 ? 0 : WNOHANG);
    if (::waitid(P_PID, static_cast<id_t>(pid), &si, flags) == 0) {
      if (si.si_pid == pid) {
        if (info) *info = si;
        return true;
      }
    } else if (errno != EINTR) {
      return false;
    }
    if (timeout.count() >= 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void on_control_event() {
  auto pid = child_process.acquire();
  if (!pid) return;
  if (!wait_ended(*pid, GRACE, nullptr)) {
    ::kill(*pid, SIGKILL);
    wait_ended(*pid, std::chrono::milliseconds(-1), nullptr);
  }
  child_process.release();
}

void control_thread() {
  sigset_t set = control_set();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  on_control_event();
  // Then the default handling ends the launcher, as for a console program.
  ::signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace

void remember_arguments(int argc, char **argv) {
  launcher_arguments.assign(argv, argv + argc);
}

void restrict_library_search() {}

bool register_console_control() {
  sigset_t set = control_set();
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread(control_thread).detach();
  } catch (...) {
    return false;
  }
  return true;
}

int run_child(const Text &program) {
  auto own = system_env().program_path();
  if (!own) fatal_overflow();
  std::vector<Text> arguments = launcher_arguments;
  if (arguments.empty()) arguments.emplace_back();
  arguments[0] = *own;
  std::vector<char *> argv;
  for (auto &a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;

  // The child starts with no signal blocked and the control signals at their defaults.
  posix_spawnattr_t attr;
  int error = posix_spawnattr_init(&attr);
  if (error != 0) fatal_system_error(MSG_LAUNCH, error);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults = control_set();
  child_process.starting();
  if ((error = posix_spawnattr_setsigmask(&attr, &none)) == 0 &&
      (error = posix_spawnattr_setsigdefault(&attr, &defaults)) == 0 &&
      (error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) == 0) {
    error =
        program.empty() ? ENOENT : ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    child_process.not_started();
    fatal_system_error(MSG_LAUNCH, error);
  }

  child_process.publish(pid);
  siginfo_t info{};
  int code = 1;
  if (wait_ended(pid, std::chrono::milliseconds(-1), &info)) {
    code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }
  child_process.release();
  return code;
}

}  // namespace veskar::launcher
