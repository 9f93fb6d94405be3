// POSIX parts of the test helpers: posix_spawn for the stand-in, an open descriptor for a held file.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "deploy/deploy_env.h"
#include "test_support.h"
#include "veskar/unique_fd.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child this
// process's environment.
extern char **environ;

namespace veskar::deploy::test {

StandIn::StandIn(const fs::path &dir, const std::string &exe_name, std::optional<unsigned> as_uid)
    : name_(exe_name) {
  // A folder per instance: a restarted stand-in is copied while the previous one still runs.
  static int instances = 0;
  fs::path folder = dir / ("standin-" + std::to_string(++instances));
  fs::create_directories(folder);
  fs::path exe = folder / exe_name;
  fs::copy_file(build_path(VESKAR_DEPLOY_STANDIN), exe, fs::copy_options::overwrite_existing);
  // Owns the writable bytes that argv points to, so it has to outlive the spawn or exec call.
  std::string arg0 = exe.string();
  char *argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  if (!as_uid) {
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0)
      throw std::runtime_error("spawn");
  } else {
    // posix_spawn cannot switch to an arbitrary user, so the child of a fork does it before exec.
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      // The group goes first: once the user id is no longer root, changing the group would be
      // refused. _exit skips the exit handlers and buffered output inherited from the parent.
      if (::setresgid(*as_uid, *as_uid, *as_uid) != 0 || ::setresuid(*as_uid, *as_uid, *as_uid) != 0)
        _exit(126);
      ::execv(exe.c_str(), argv);
      _exit(127);
    }
  }
  pid_ = pid;
  // Waits for the process to carry its name (after exec), whoever it belongs to.
  const std::string comm_file = "/proc/" + std::to_string(pid) + "/comm";
  // Linux keeps at most 15 bytes of the name here and adds a newline, hence the cut. A forked
  // child shows its parent's name until exec. The wait ends after 500 rounds of 20 ms, about ten
  // seconds.
  for (int i = 0; i < 500 && read_text(comm_file) != name_.substr(0, 15) + "\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

StandIn::~StandIn() {
  stop();
}

void StandIn::stop() {
  // Makes a second stop() harmless; kill() with pid 0 would signal the whole process group of the
  // test.
  if (pid_ <= 0) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  // Reaps the child, which would otherwise stay in the process list as a zombie.
  int status = 0;
  ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  pid_ = 0;
}

HeldFile::HeldFile(const fs::path &path, Sharing) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  held_ = fd >= 0;
  handle_ = fd;
}

void HeldFile::release() {
  // The temporary UniqueFd takes over the descriptor and closes it; held_ keeps the destructor
  // from closing it twice.
  if (held_) UniqueFd{static_cast<int>(handle_)}.reset();
  held_ = false;
}

// Rewinds first, because reading moves the descriptor's offset; a repeated call thus returns the
// whole file again.
std::string HeldFile::read_all() {
  std::string out;
  char buffer[4096];
  ::lseek(static_cast<int>(handle_), 0, SEEK_SET);
  ssize_t n;
  while ((n = ::read(static_cast<int>(handle_), buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  return out;
}

// RTLD_NOW makes an unresolved symbol fail the load itself instead of a later call.
LoadedLibrary::LoadedLibrary(const fs::path &path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

LoadedLibrary::~LoadedLibrary() {
  unload();
}

void LoadedLibrary::unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

int LoadedLibrary::probe() const {
  auto fn = reinterpret_cast<int (*)()>(::dlsym(handle_, "veskar_deploy_probe"));
  return fn ? fn() : -1;
}

bool link_folder(const fs::path &target, const fs::path &link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

fs::path build_path(const char *unix_path) {
  return unix_path;
}

}  // namespace veskar::deploy::test
