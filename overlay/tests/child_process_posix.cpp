/*
 * Starts a child with posix_spawn and follows it by polling waitpid. start merges the environment,
 * builds the argument array and hands the new pid to a PosixChild. From then on wait alone reaps
 * the child and stores its code, and kill and the destructor look at that stored code to tell
 * whether a process is left to act on.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "child_process.h"

extern char **environ;

namespace veskar::overlay::test {
namespace {

class PosixChild : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    if (!code_) {
      kill();
      wait(std::chrono::seconds(5));
    }
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  std::optional<int> wait(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!code_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137, as a shell reports
        // it.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // Tested after waitpid, so a zero timeout still polls once.
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return code_;
  }
  void kill() override {
    // Once the child is reaped the system may give its pid to another process, so a stored code
    // stops the signal.
    if (!code_) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  std::optional<int> code_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path &program,
                                                  const std::vector<std::string> &args,
                                                  const std::map<std::string, std::string> &env) {
  std::vector<std::string> env_text;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Names given in env are left out here, so the values added below do not become second
    // entries.
    if (!env.count(name)) env_text.push_back(entry);
  }
  for (const auto &[k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char *> envp;
  // Pointers into env_text are taken only once it is complete: a later push_back could move the
  // strings.
  for (auto &e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return nullptr;
  return std::make_unique<PosixChild>(pid);
}

void set_env(const std::string &name, const std::optional<std::string> &value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace veskar::overlay::test
