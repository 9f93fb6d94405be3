// Starting the installer on POSIX: posix_spawn in a session of its own, so it outlives this program and
// no terminal signal meant for us reaches it.
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "core/platform.h"
#include "core/update/install_plan.h"

extern char **environ;

namespace veskar::overlay::update {

std::uint32_t own_process_id() {
  return static_cast<std::uint32_t>(getpid());
}

bool start_installer(const InstallPlan &plan, std::string &error) {
  const std::string program = path_utf8(plan.installer);
  std::vector<std::string> args{program};
  args.insert(args.end(), plan.args.begin(), plan.args.end());
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A download lands without the execute bit; the file was verified just before this.
  std::error_code ec;
  std::filesystem::permissions(plan.installer, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add, ec);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    error = "posix_spawnattr_init failed";
    return false;
  }
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

}  // namespace veskar::overlay::update
