// Process, environment, folder and file services of the POSIX build.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/platform.h"
#include "veskar/runtime_dir.h"

namespace veskar::overlay {
namespace fs = std::filesystem;

namespace {

class FlockInstance : public InstanceLock {
 public:
  explicit FlockInstance(int fd) : fd_(fd) {}
  ~FlockInstance() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

InstanceResult acquire_single_instance(std::unique_ptr<InstanceLock> *lock, std::string *error) {
  const auto dir = veskar::runtime_dir();
  if (!dir) {
    if (error) *error = "no private runtime folder";
    return InstanceResult::failed;
  }
  const std::string path = *dir + "/VeskarSingleInstance.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return InstanceResult::failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceResult::already_running;
    if (error) *error = std::strerror(err);
    return InstanceResult::failed;
  }
  *lock = std::make_unique<FlockInstance>(fd);
  return InstanceResult::acquired;
}

// No installer writes a registry here; VESKAR_INSTALL_DIR (read by the program) takes its place.
std::optional<fs::path> registry_install_dir() {
  return std::nullopt;
}

std::optional<fs::path> default_install_dir() {
  if (auto data = get_env("XDG_DATA_HOME"); data && !data->empty() && (*data)[0] == '/')
    return path_from_utf8(*data) / "veskar";
  if (auto home = get_env("HOME"); home && !home->empty())
    return path_from_utf8(*home) / ".local/share/veskar";
  return std::nullopt;
}

fs::path program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) : exe.parent_path();
}

bool process_alive(std::uint32_t pid) {
  if (pid == 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;  // EPERM: it exists, it is just not ours
}

void exit_process(int code) {
  ::_exit(code);
}

std::optional<std::string> get_env(const std::string &name) {
  if (const char *v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

void remove_env(const std::string &name) {
  ::unsetenv(name.c_str());
}

std::vector<std::string> command_line() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

bool replace_file(const fs::path &from, const fs::path &to, std::string &error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool flush_file(const fs::path &file, std::string &error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) error = std::strerror(errno);
  ::close(fd);
  return ok;
}

std::optional<std::string> protect_data(std::string_view, std::string &error) {
  error = "data protection is not available on this platform";
  return std::nullopt;
}

std::optional<std::string> unprotect_data(std::string_view, std::string &error) {
  error = "data protection is not available on this platform";
  return std::nullopt;
}

}  // namespace veskar::overlay
