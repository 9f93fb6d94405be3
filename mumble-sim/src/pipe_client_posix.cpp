#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "mumble_sim/pipe_client.h"
#include "veskar/runtime_dir.h"

namespace mumble_sim {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class PosixPipeClient final : public PipeClient {
 public:
  explicit PosixPipeClient(int fd) : fd_(fd) {}

  ReadStatus read_message(std::string &out, std::chrono::milliseconds timeout) override {
    pollfd p{fd_.get(), POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return ReadStatus::kTimeout;
    if (ready < 0) return ReadStatus::kError;
    // Size the buffer from the pending message itself, so a snapshot of any size arrives whole.
    ssize_t pending = recv(fd_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (pending == 0) return ReadStatus::kClosed;
    if (pending < 0) return errno == ECONNRESET ? ReadStatus::kClosed : ReadStatus::kError;
    buffer_.resize(static_cast<size_t>(pending));
    ssize_t n = recv(fd_.get(), buffer_.data(), buffer_.size(), 0);
    if (n <= 0) return n == 0 ? ReadStatus::kClosed : ReadStatus::kError;
    out.assign(buffer_.data(), static_cast<size_t>(n));
    return ReadStatus::kOk;
  }

  bool write_message(std::string_view message) override {
    ssize_t n = send(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(message.size());
  }

 private:
  Fd fd_;
  std::vector<char> buffer_;
};

}  // namespace

std::string PipeClient::address(PipeName name) {
  auto dir = veskar::runtime_dir();
  return (dir ? *dir : std::string()) + (name == PipeName::kState ? "/VeskarState" : "/VeskarCmd");
}

PipeClient::OpenResult PipeClient::open(PipeName name) {
  OpenResult r;
  const std::string path = address(name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    r.error = "socket path too long: " + path;
    return r;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Connected without blocking: a server whose queue of waiting clients is full answers EAGAIN at once
  // rather than hold the caller until it has room.
  Fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    r.error = std::string("socket: ") + std::strerror(errno);
    return r;
  }
  if (connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    // A server that is busy with its one client closes its listening socket (the state socket) or has
    // no room left in its queue (the command socket); either is the nearest thing to ERROR_PIPE_BUSY.
    r.busy = errno == ECONNREFUSED || errno == EAGAIN;
    r.error = "connect " + path + ": " + std::strerror(errno);
    return r;
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    r.error = std::string("fcntl: ") + std::strerror(errno);
    return r;
  }
  r.client = std::make_unique<PosixPipeClient>(fd.release());
  return r;
}

}  // namespace mumble_sim
