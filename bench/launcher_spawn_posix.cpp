#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "launcher_spawn.h"
#include "page_release.h"
#include "veskar/unique_fd.h"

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

// From this process's page table (/proc/self/pagemap, bit 63: present), not from the page cache, which
// keeps a file's pages whoever maps them.
std::uint64_t resident_bytes(std::span<const unsigned char> range) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto pages = veskar::launcher::whole_pages(range.data(), range.size(), page);
  if (pages.bytes() == 0) return 0;
  veskar::UniqueFd pagemap(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
  if (pagemap.get() < 0) return 0;
  std::vector<std::uint64_t> entries(pages.bytes() / page);
  const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
  if (::pread(pagemap.get(), entries.data(), static_cast<std::size_t>(bytes),
              static_cast<off_t>(pages.first / page * sizeof(std::uint64_t))) != bytes) {
    return 0;
  }
  std::uint64_t present = 0;
  for (std::uint64_t entry : entries) present += entry >> 63;
  return present * page;
}

}  // namespace veskar::bench
