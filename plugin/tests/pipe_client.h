// A minimal client of the plugin's two pipes for tests: opens, writes one message, reads one message.
// Named pipes on Windows, the SOCK_SEQPACKET sockets in the runtime folder elsewhere.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "pipe_server.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "veskar/runtime_dir.h"
#endif

namespace veskar::plugin::testing {

class PipeClient {
 public:
  PipeClient() = default;
  ~PipeClient() { close(); }
  PipeClient(const PipeClient &) = delete;
  PipeClient &operator=(const PipeClient &) = delete;

  // One attempt; false when the pipe is absent or busy.
  bool try_open(PipeKind kind) {
    close();
#ifdef _WIN32
    const wchar_t *name = kind == PipeKind::state ? L"\\\\.\\pipe\\VeskarState" : L"\\\\.\\pipe\\VeskarCmd";
    // Reading messages one by one needs message read mode, which takes the right to set attributes.
    const DWORD access = kind == PipeKind::state ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE;
    HANDLE h = CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    h_ = h;
    DWORD mode = PIPE_READMODE_MESSAGE;
    return kind != PipeKind::state || SetNamedPipeHandleState(h_, &mode, nullptr, nullptr) != FALSE;
#else
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path =
        *veskar::runtime_dir() + (kind == PipeKind::state ? "/VeskarState" : "/VeskarCmd");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    return true;
#endif
  }

  // Retries until the server offers the pipe (generous for a loaded machine).
  bool open(PipeKind kind, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!try_open(kind)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  bool write(const std::string &message) {
#ifdef _WIN32
    DWORD done = 0;
    return WriteFile(h_, message.data(), static_cast<DWORD>(message.size()), &done, nullptr) != FALSE;
#else
    return ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
#endif
  }

  // One whole message; false when the server closed its end.
  bool read(std::string &message) {
    message.assign(1 << 20, '\0');
#ifdef _WIN32
    DWORD got = 0;
    if (!ReadFile(h_, message.data(), static_cast<DWORD>(message.size()), &got, nullptr)) return false;
#else
    const ssize_t got = ::recv(fd_, message.data(), message.size(), 0);
    if (got <= 0) return false;
#endif
    message.resize(static_cast<size_t>(got));
    return true;
  }

  void close() {
#ifdef _WIN32
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE h_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace veskar::plugin::testing
