// POSIX side of the pipe seam: Unix SOCK_SEQPACKET sockets in the per-user runtime folder and a
// self-pipe as the stop signal (see pipe_server.h for the mapping).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pipe_server.h"
#include "veskar/runtime_dir.h"
#include "veskar/unique_fd.h"

namespace veskar::plugin {

namespace {

using veskar::UniqueFd;

// Command clients that may wait, connected, while another one is served.
constexpr int COMMAND_BACKLOG = 16;

std::string socket_path(PipeKind kind) {
  const auto dir = veskar::runtime_dir();
  if (!dir) return {};
  return *dir + "/" + std::string(wire::pipe_name(kind));
}

bool fill_address(const std::string &path, sockaddr_un &addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits until `fd` reports `events` or the stop signal is set. True for the fd, false for a stop or an
// error of poll itself.
bool wait_fd(int fd, short events, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

struct StopSignal::Impl {
  UniqueFd read_end;
  UniqueFd write_end;
};

StopSignal::StopSignal() : impl_(std::make_unique<Impl>()) {}
StopSignal::~StopSignal() = default;

bool StopSignal::prepare() {
  if (impl_->read_end) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  impl_->read_end.reset(fds[0]);
  impl_->write_end.reset(fds[1]);
  return true;
}

void StopSignal::set() {
  if (!impl_->write_end || is_set()) return;
  const char byte = 1;
  // A full pipe is already readable, which is all a waiter looks at.
  [[maybe_unused]] const ssize_t n = ::write(impl_->write_end.get(), &byte, 1);
}

void StopSignal::reset() {
  if (!impl_->read_end) return;
  char drain[64];
  while (::read(impl_->read_end.get(), drain, sizeof drain) > 0) {
  }
}

bool StopSignal::is_set() const {
  if (!impl_->read_end) return false;
  pollfd fd{impl_->read_end.get(), POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

bool StopSignal::wait(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounded up: a pause is never shorter than asked.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!impl_->read_end) {
      if (left.count() > 0) ::usleep(static_cast<useconds_t>(left.count()) * 1000);
      return false;
    }
    pollfd fd{impl_->read_end.get(), POLLIN, 0};
    const int n = ::poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

struct PipeServer::Impl {
  PipeKind kind;
  const StopSignal &stop;
  std::string path;
  UniqueFd listener;
  UniqueFd client;
  bool bound = false;
  // The command socket keeps listening while it serves a client: the overlay opens a connection per
  // batch, and a client queued behind the served one has had its send() accepted, so its commands must
  // wait their turn rather than be reset with the listener.
  bool queue_clients = false;

  int stop_fd() const { return stop.impl().read_end.get(); }
};

PipeServer::PipeServer(PipeKind kind, const StopSignal &stop)
    : impl_(std::make_unique<Impl>(
          Impl{kind, stop, socket_path(kind), {}, {}, false, kind == PipeKind::command})) {}

PipeServer::~PipeServer() {
  close(true);
  impl_->listener.reset();
  if (impl_->bound) ::unlink(impl_->path.c_str());
}

bool PipeServer::create() {
  Impl &im = *impl_;
  close(false);
  // Still listening, with any queued clients: the same end is offered again.
  if (im.listener) return true;
  sockaddr_un addr;
  if (!fill_address(im.path, addr)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  // A socket file left by a server that died is stale: nobody can be listening on it but us.
  ::unlink(im.path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) return false;
  im.bound = true;
  // Names and hashes travel on these sockets: only this account may connect.
  if (::chmod(im.path.c_str(), 0600) != 0) return false;
  // Room for the largest snapshot the kernel allows in one message.
  const int sndbuf = 4 << 20;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  // The state socket's backlog of one is filled by its one client; queued command clients wait.
  if (::listen(fd.get(), im.queue_clients ? COMMAND_BACKLOG : 1) != 0) return false;
  im.listener = std::move(fd);
  return true;
}

bool PipeServer::wait_for_client() {
  Impl &im = *impl_;
  if (!im.listener) return false;
  for (;;) {
    if (!wait_fd(im.listener.get(), POLLIN, im.stop_fd())) return false;
    UniqueFd fd(::accept4(im.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return false;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      return false;
    }
    // One client at a time: with no listener left, a second state client is refused at once.
    if (!im.queue_clients) im.listener.reset();
    im.client = std::move(fd);
    return true;
  }
}

bool PipeServer::write_message(const void *data, size_t size) {
  Impl &im = *impl_;
  if (!im.client) return false;
  for (;;) {
    const ssize_t n = ::send(im.client.get(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_fd(im.client.get(), POLLOUT, im.stop_fd())) return false;
    // Writable need not mean room for this whole message; give the reader a moment.
    if (im.stop.wait(std::chrono::milliseconds(1))) return false;
  }
}

long PipeServer::read_message(char *buf, size_t capacity) {
  Impl &im = *impl_;
  if (!im.client) return -1;
  for (;;) {
    if (!wait_fd(im.client.get(), POLLIN, im.stop_fd())) return -1;
    const ssize_t n = ::recv(im.client.get(), buf, capacity, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    // MSG_TRUNC reports the message's real length: longer than the buffer is a failed read.
    if (static_cast<size_t>(n) > capacity) return -1;
    return static_cast<long>(n);
  }
}

void PipeServer::close(bool disconnect) {
  Impl &im = *impl_;
  if (disconnect && im.client) ::shutdown(im.client.get(), SHUT_RDWR);
  im.client.reset();
  if (!im.queue_clients) im.listener.reset();
}

void open_pipe_once(PipeKind kind) {
  sockaddr_un addr;
  if (!fill_address(socket_path(kind), addr)) return;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return;
  ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
}

}  // namespace veskar::plugin
