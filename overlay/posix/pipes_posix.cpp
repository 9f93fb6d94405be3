// The plugin's pipes on POSIX: SOCK_SEQPACKET sockets in the runtime folder, which keep message
// boundaries the way the Windows message pipes do.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/platform.h"
#include "veskar/runtime_dir.h"
#include "veskar/unique_fd.h"

namespace veskar::overlay {
namespace {

using Fd = veskar::UniqueFd;

// Connects to <runtime_dir>/<name>. Returns -1 with errno set on failure.
int connect_socket(const char *name) {
  const auto dir = veskar::runtime_dir();
  if (!dir) {
    errno = EACCES;
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = *dir + "/" + name;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

class PosixStatePipe : public StatePipe {
 public:
  explicit PosixStatePipe(int fd) : fd_(fd) {}

  bool read_exact(char *buf, std::size_t n, std::string &error) override {
    iovec iov{buf, n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t got;
    do {
      got = ::recvmsg(fd_.get(), &msg, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (got == 0) {
      error = "pipe closed";
      return false;
    }
    if (msg.msg_flags & MSG_TRUNC) {
      error = "message longer than " + std::to_string(n) + " bytes";
      return false;
    }
    if (static_cast<std::size_t>(got) != n) {
      error = "short read: " + std::to_string(got) + " of " + std::to_string(n) + " bytes";
      return false;
    }
    return true;
  }

  // shutdown() wakes a thread blocked in recvmsg and makes every later read return 0.
  void cancel() override { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  Fd fd_;
};

class PosixCommandPipe : public CommandPipe {
 public:
  explicit PosixCommandPipe(int fd) : fd_(fd) {}
  bool write_message(std::string_view text, std::string &error) override {
    ssize_t sent;
    do {
      sent = ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      error = std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  Fd fd_;
};

}  // namespace

std::unique_ptr<StatePipe> open_state_pipe(std::uint32_t &error_code) {
  // A socket has no "wait until offered": poll for up to the same 1000 ms the Windows wait allows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  for (;;) {
    int fd = connect_socket("VeskarState");
    if (fd >= 0) return std::make_unique<PosixStatePipe>(fd);
    error_code = static_cast<std::uint32_t>(errno);
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::unique_ptr<CommandPipe> open_command_pipe(std::string &error) {
  int fd = connect_socket("VeskarCmd");
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixCommandPipe>(fd);
}

}  // namespace veskar::overlay
