#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "launcher_spawn.h"

extern char **environ;

namespace veskar::bench {

int run_self(const std::vector<std::string> &args) {
  std::vector<std::string> copy = args;
  copy.insert(copy.begin(), "/proc/self/exe");
  std::vector<char *> argv;
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// VmHWM belongs to this program's own address space; ru_maxrss would also count what the parent had
// resident when it spawned us.
std::uint64_t peak_resident_bytes() {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb * 1024;
}

}  // namespace veskar::bench
