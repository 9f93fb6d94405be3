// The pipe client on POSIX: a SOCK_SEQPACKET socket in the runtime folder, which keeps message
// boundaries the way the Windows message pipes do. cancel() is a shutdown(), which wakes a blocked
// recv and makes every later one return 0.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "veskar/pipe_client.h"
#include "veskar/runtime_dir.h"
#include "veskar/system_error.h"
#include "veskar/unique_fd.h"

namespace veskar {
namespace {

class PosixPipeClient final : public PipeClient {
 public:
  explicit PosixPipeClient(UniqueFd fd) : fd_(std::move(fd)) {}

  ReadStatus read_message(std::string &out, std::chrono::milliseconds timeout) override {
    out.clear();
    pollfd p{fd_.get(), POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return ReadStatus::timeout;
    if (ready < 0) return ReadStatus::error;
    // Size the buffer from the pending message itself, so a snapshot of any size arrives whole.
    const ssize_t pending = ::recv(fd_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (pending == 0) return ReadStatus::closed;
    if (pending < 0) return errno == ECONNRESET ? ReadStatus::closed : ReadStatus::error;
    buffer_.resize(static_cast<std::size_t>(pending));
    const ssize_t n = ::recv(fd_.get(), buffer_.data(), buffer_.size(), 0);
    if (n <= 0) return n == 0 ? ReadStatus::closed : ReadStatus::error;
    out.assign(buffer_.data(), static_cast<std::size_t>(n));
    return ReadStatus::ok;
  }

  bool read_exact(char *buf, std::size_t n, std::string &error) override {
    iovec iov{buf, n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t got;
    do got = ::recvmsg(fd_.get(), &msg, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      error = last_error_text();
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

  bool write_message(std::string_view message, std::string &error) override {
    ssize_t sent;
    do sent = ::send(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      error = last_error_text();
      return false;
    }
    if (static_cast<std::size_t>(sent) != message.size()) {
      error = "short write: " + std::to_string(sent) + " of " + std::to_string(message.size()) + " bytes";
      return false;
    }
    return true;
  }

  void cancel() override { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  UniqueFd fd_;
  std::vector<char> buffer_;
};

// Connects to the pipe's socket file. The errno of the failure, or 0 with `fd` set.
int connect_socket(wire::Pipe pipe, UniqueFd &fd, std::string &where) {
  const auto dir = runtime_dir();
  if (!dir) return EACCES;
  where = *dir + "/" + std::string(wire::pipe_name(pipe));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (where.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, where.c_str(), where.size() + 1);
  // Connected without blocking: a server whose queue of waiting clients is full answers EAGAIN at once
  // rather than hold the caller until it has room; the connected socket then blocks as usual.
  UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return errno;
  if (::connect(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return errno;
  const int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  fd = std::move(s);
  return 0;
}

}  // namespace

std::string PipeClient::address(wire::Pipe pipe) {
  const auto dir = runtime_dir();
  return (dir ? *dir : std::string()) + "/" + std::string(wire::pipe_name(pipe));
}

bool PipeClient::busy(const Error &error) {
  return error.code == ECONNREFUSED || error.code == EAGAIN;
}

PipeClient::Opened PipeClient::open(wire::Pipe pipe, const Options &options) {
  // A socket has no "wait until offered": poll for as long as the Windows wait would allow.
  const auto deadline = std::chrono::steady_clock::now() + options.wait_offered;
  for (;;) {
    UniqueFd fd;
    std::string where;
    const int err = connect_socket(pipe, fd, where);
    if (err == 0) return std::unique_ptr<PipeClient>(std::make_unique<PosixPipeClient>(std::move(fd)));
    if (std::chrono::steady_clock::now() >= deadline) {
      // A server busy with its one client has closed its listening socket (the state socket) or has no
      // room left in its queue (the command socket): see busy().
      return Error{static_cast<std::uint32_t>(err), system_error_text(static_cast<std::uint32_t>(err))};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace veskar
