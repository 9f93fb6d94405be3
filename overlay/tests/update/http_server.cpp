/*
 * Answers HTTP requests from a map of paths to files that the test can change while the server
 * runs. The constructor binds and listens before it starts the thread, so url() works as soon as
 * the object exists. That thread loops in run(): it accepts a connection, has serve() answer one
 * request on it and closes it, which is why each reply says "Connection: close". The test's thread
 * and the server's meet in files_ and requests_, both used under mutex_, and in the atomic stop_
 * that ends the loop.
 */
#include "tests/update/http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <stdexcept>

namespace veskar::overlay::test {

namespace {

#ifdef _WIN32
using Sock = SOCKET;
const Sock BAD = INVALID_SOCKET;
void close_sock(Sock s) {
  closesocket(s);
}
// Winsock refuses socket calls until WSAStartup has run; the constructor's static instance runs it
// once per process, before the first socket.
struct WinsockUp {
  WinsockUp() {
    WSADATA d;
    if (WSAStartup(MAKEWORD(2, 2), &d) != 0) throw std::runtime_error("WSAStartup failed");
  }
};
#else
using Sock = int;
const Sock BAD = -1;
void close_sock(Sock s) {
  ::close(s);
}
struct WinsockUp {};
#endif

Sock sock_of(std::intptr_t v) {
  return static_cast<Sock>(v);
}

// send() may take fewer bytes than offered, so this loops until n is used up. Pieces are capped at
// 1 MiB, which keeps the length within an int.
bool send_all(Sock s, const char *data, std::size_t n) {
  while (n > 0) {
    const int sent = ::send(s, data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Changes no lengths, so an offset found in the lowered text is valid in the original too.
std::string lower(std::string s) {
  for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TestHttpServer::TestHttpServer() {
  [[maybe_unused]] static WinsockUp winsock;
  Sock s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == BAD) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    close_sock(s);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  listener_ = static_cast<std::intptr_t>(s);
  port_ = ntohs(addr.sin_port);
  // Comes last because run() reads listener_ at once.
  thread_ = std::thread([this] { run(); });
}

TestHttpServer::~TestHttpServer() {
  // The order matters: the thread must have ended before its listener is closed. The join waits
  // for a reply in progress, pauses included.
  stop_ = true;
  thread_.join();
  close_sock(sock_of(listener_));
}

std::string TestHttpServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::put(const std::string &path, File file) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(file);
}

void TestHttpServer::remove(const std::string &path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

std::vector<std::string> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestHttpServer::run() {
  const Sock l = sock_of(listener_);
  while (!stop_) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(l, &set);
    // The 50 ms limit lets the loop notice stop_ when nobody connects. select() changes the set,
    // so it is built anew on each pass.
    timeval tv{0, 50 * 1000};
    if (::select(static_cast<int>(l) + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    const Sock c = ::accept(l, nullptr, nullptr);
    if (c == BAD) continue;
    serve(static_cast<std::intptr_t>(c));
    close_sock(c);
  }
}

void TestHttpServer::serve(std::intptr_t client) {
  const Sock c = sock_of(client);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string range;
  const std::string low = lower(head);
  if (const auto at = low.find("\r\nrange:"); at != std::string::npos) {
    const auto from = head.find_first_not_of(' ', at + 8);
    range = head.substr(from, head.find("\r\n", from) - from);
  }

  File file;
  bool found = false;
  {
    // The file is copied under the lock and sent after it, so a slow reply does not block put().
    // Unknown targets are recorded too.
    std::lock_guard lock(mutex_);
    requests_.push_back(range.empty() ? target : target + " range=" + range);
    if (const auto it = files_.find(target); it != files_.end()) {
      file = it->second;
      found = true;
    }
  }
  if (!found) {
    const std::string r = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(c, r.data(), r.size());
    return;
  }
  std::size_t from = 0;
  std::string status = "200 OK";
  std::string extra;
  if (!range.empty() && file.ranges && range.rfind("bytes=", 0) == 0) {
    // stoull stops at the dash: "bytes=120000-" gives 120000. An end after the dash is ignored.
    from = std::stoull(range.substr(6));
    if (from >= file.body.size()) {
      const std::string r = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                            std::to_string(file.body.size()) +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(c, r.data(), r.size());
      return;
    }
    status = "206 Partial Content";
    extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(file.body.size() - 1) +
            "/" + std::to_string(file.body.size()) + "\r\n";
  }
  const std::size_t length = file.body.size() - from;
  const std::string r = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\n" +
                        extra + "Connection: close\r\n\r\n";
  if (!send_all(c, r.data(), r.size())) return;
  // Content-Length has already promised the full length, so the client can tell a cut. The cut
  // counts from the range's start, not the file's.
  const std::size_t send = file.cut_after ? std::min(*file.cut_after, length) : length;
  std::size_t sent = 0;
  if (file.pause_after && *file.pause_after < send) {
    if (!send_all(c, file.body.data() + from, *file.pause_after)) return;
    sent = *file.pause_after;
    std::this_thread::sleep_for(std::chrono::milliseconds(file.pause_ms));
  }
  send_all(c, file.body.data() + from + sent, send - sent);
}

}  // namespace veskar::overlay::test
