// Process, environment, folder and file services of the POSIX build.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "core/platform.h"
#include "veskar/runtime_dir.h"
#include "veskar/system_error.h"
#include "veskar/unique_fd.h"

namespace veskar::overlay {
namespace fs = std::filesystem;

namespace {

// Later starts knock by writing a byte into this FIFO beside the lock file; the running instance reads it.
std::optional<std::string> knock_path() {
  const auto dir = veskar::runtime_dir();
  if (!dir) return std::nullopt;
  return *dir + "/VeskarSingleInstance.knock";
}

// Owns the locked descriptor and, once listen() has succeeded, a thread that waits for knocks.
// That thread captures this, so the object has to outlive it, which the join in the destructor
// ensures. For the same reason fn must not destroy the object: the thread would be joining itself.
class FlockInstance : public InstanceLock {
 public:
  explicit FlockInstance(UniqueFd fd) : fd_(std::move(fd)) {}
  // The listener stops before the descriptors it reads close; closing fd_ releases the lock.
  ~FlockInstance() override {
    // The thread is joinable only after a successful listen(). The byte makes its endless poll
    // return, and the join also waits for a callback still running.
    if (listener_.joinable()) {
      const char b = 0;
      [[maybe_unused]] ssize_t n = ::write(stop_write_.get(), &b, 1);
      listener_.join();
    }
  }

  bool listen(std::function<void()> fn, std::string *error) override {
    // A second call keeps the first callback, drops the new one and still reports success.
    if (listener_.joinable()) return true;
    const auto path = knock_path();
    if (!path) {
      if (error) *error = "no private runtime folder";
      return false;
    }
    // The FIFO is left in the folder after a run, so finding it there is normal. The S_ISFIFO
    // check below turns down another kind of file of that name.
    if (::mkfifo(path->c_str(), 0600) != 0 && errno != EEXIST) {
      if (error) *error = last_error_text();
      return false;
    }
    // Read and write: the FIFO never reports an end while this end is open, and a knock never blocks.
    knock_.reset(::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    int stop[2] = {-1, -1};
    // The stop pipe is created last, so a failure of an earlier check leaves no raw descriptors
    // behind.
    if (!knock_ || ::fstat(knock_.get(), &st) != 0 || !S_ISFIFO(st.st_mode) ||
        ::pipe2(stop, O_CLOEXEC) != 0) {
      if (error) *error = last_error_text();
      return false;
    }
    stop_read_.reset(stop[0]);
    stop_write_.reset(stop[1]);
    // fn runs on this listener thread, not on the thread that called listen().
    listener_ = std::thread([this, fn = std::move(fn)] {
      while (true) {
        pollfd fds[2] = {{stop_read_.get(), POLLIN, 0}, {knock_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // Checked before the knocks, so that a stop wins when both descriptors are ready.
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
          char buf[64];
          // Emptying the FIFO merges waiting knocks: three starts that each wrote a byte before
          // this wake-up cause one call of fn. The loop ends because the descriptor is
          // non-blocking and read fails once nothing is left. A knock that comes while fn runs
          // stays in the FIFO and wakes the next poll.
          bool knocked = false;
          while (::read(knock_.get(), buf, sizeof buf) > 0) knocked = true;
          if (knocked) fn();
        }
      }
    });
    return true;
  }

 private:
  // Declared first and so destroyed last: the lock is still held while the knock and stop
  // descriptors close.
  UniqueFd fd_;
  UniqueFd knock_;
  UniqueFd stop_read_, stop_write_;
  std::thread listener_;
};

}  // namespace

// Sets *lock only for acquired and *error only for failed; already_running leaves both untouched.
InstanceResult acquire_single_instance(std::unique_ptr<InstanceLock> *lock, std::string *error) {
  const auto dir = veskar::runtime_dir();
  if (!dir) {
    if (error) *error = "no private runtime folder";
    return InstanceResult::failed;
  }
  const std::string path = *dir + "/VeskarSingleInstance.lock";
  // The lock belongs to the open descriptor, not to the file's existence, so a file left by a
  // crashed run does not block the next start. O_CLOEXEC keeps a started program from inheriting
  // the descriptor and holding the lock on.
  UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
  if (!fd) {
    if (error) *error = last_error_text();
    return InstanceResult::failed;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return InstanceResult::already_running;
    if (error) *error = system_error_text(static_cast<std::uint32_t>(err));
    return InstanceResult::failed;
  }
  *lock = std::make_unique<FlockInstance>(std::move(fd));
  return InstanceResult::acquired;
}

bool knock_on_running_instance() {
  const auto path = knock_path();
  if (!path) return false;
  // Write-only and non-blocking: fails with ENXIO when nobody holds the reading end.
  const UniqueFd fd{::open(path->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
  if (!fd) return false;
  struct stat st {};
  const char b = 1;
  // The type is checked before the write, so a regular file of that name is never written to. True
  // means that the byte went into the FIFO, not that the callback has run.
  return ::fstat(fd.get(), &st) == 0 && S_ISFIFO(st.st_mode) && ::write(fd.get(), &b, 1) == 1;
}

// No installer writes a registry here; VESKAR_INSTALL_DIR (read by the program) takes its place.
std::optional<fs::path> registry_install_dir() {
  return std::nullopt;
}

std::optional<fs::path> default_install_dir() {
  // A relative XDG_DATA_HOME is passed over: /data gives /data/veskar, while data falls through to
  // HOME.
  if (auto data = get_env("XDG_DATA_HOME"); data && !data->empty() && (*data)[0] == '/')
    return path_from_utf8(*data) / "veskar";
  if (auto home = get_env("HOME"); home && !home->empty())
    return path_from_utf8(*home) / ".local/share/veskar";
  return std::nullopt;
}

fs::path program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the current directory stands in for the program's folder.
  return ec ? fs::current_path(ec) : exe.parent_path();
}

bool process_alive(std::uint32_t pid) {
  // kill() takes 0 as the caller's own process group, which would make pid 0 look alive.
  if (pid == 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;  // EPERM: it exists, it is just not ours
}

// Runs no destructors or atexit handlers and flushes no stdio buffers. The kernel still closes the
// descriptors, which releases the instance lock.
void exit_process(int code) {
  ::_exit(code);
}

// A variable set to an empty string gives an empty string, not nullopt, so callers have to test
// for both.
std::optional<std::string> get_env(const std::string &name) {
  if (const char *v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

void remove_env(const std::string &name) {
  ::unsetenv(name.c_str());
}

// The arguments are separated by NUL bytes, so spaces and empty arguments survive. The first
// element is the program's own name, and the list is empty if the file cannot be opened.
std::vector<std::string> command_line() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// rename() replaces an existing target in one step, but fails when the two paths are on different
// file systems.
Result<void> replace_file(const fs::path &from, const fs::path &to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

Result<void> flush_file(const fs::path &file) {
  // A read-only descriptor is enough: fsync writes out the file's pending data whichever
  // descriptor wrote it.
  const UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd || ::fsync(fd.get()) != 0) return last_error();
  return {};
}

// Returns an error and not the input unchanged, so a caller cannot take plain data for protected
// data.
Result<std::string> protect_data(std::string_view) {
  return Error{0, "data protection is not available on this platform"};
}

Result<std::string> unprotect_data(std::string_view) {
  return Error{0, "data protection is not available on this platform"};
}

}  // namespace veskar::overlay
