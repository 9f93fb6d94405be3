// A client of one of the plugin's two pipes (see wire.h for the names), the one transport of the
// overlay, mumble-sim, the tests and the benchmarks. One thread owns a client and does its reads and
// writes; cancel() alone may be called from any other thread. The connection closes on destruction.
// Implemented in pipe_client_win32.cpp (message-type named pipes, overlapped I/O) and
// pipe_client_posix.cpp (SOCK_SEQPACKET sockets in the runtime folder).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "veskar/result.h"
#include "veskar/wire.h"

namespace veskar {

enum class ReadStatus { ok, timeout, closed, error };

class PipeClient {
 public:
  struct Options {
    // How long to wait for the server to offer the pipe before the one open attempt; 0: no wait.
    std::chrono::milliseconds wait_offered{0};
  };
  using Opened = Result<std::unique_ptr<PipeClient>>;

  // Opens the pipe: read access in message mode for the state pipe, write access for the command pipe.
  // On Windows only a server that runs under the caller's own account is accepted: the client asks for
  // identification-level impersonation only, and the server's process must carry the caller's user SID.
  // A failure carries the system's code (GetLastError, errno) and its text.
  static Opened open(wire::Pipe pipe, const Options &options);
  static Opened open(wire::Pipe pipe) { return open(pipe, Options{}); }
  // True when a failure of open() means that the pipe is there but serves another client (Windows
  // ERROR_PIPE_BUSY; on POSIX a refused connection, as the server closes its listening socket meanwhile).
  static bool busy(const Error &error);
  // Tries again every 20 ms until the pipe is offered and free, or `timeout` passes.
  static std::unique_ptr<PipeClient> open_with_retry(wire::Pipe pipe, std::chrono::milliseconds timeout);
  // Where the server end lives: the pipe's path on Windows, the socket file's path on POSIX.
  static std::string address(wire::Pipe pipe);

  virtual ~PipeClient() = default;

  // One message, whole and of any size; waits at most `timeout`.
  virtual ReadStatus read_message(std::string &out, std::chrono::milliseconds timeout) = 0;
  // One read of at most n bytes, waiting until a message comes or cancel(). True only when exactly n
  // bytes arrived as one message; a failed, shorter or longer read is false with the reason in error.
  virtual bool read_exact(char *buf, std::size_t n, std::string &error) = 0;
  // One message in one write. False with the reason in error.
  virtual bool write_message(std::string_view message, std::string &error) = 0;
  bool write_message(std::string_view message) {
    std::string error;
    return write_message(message, error);
  }
  // Makes a blocked read, and every later one, fail. Any thread.
  virtual void cancel() = 0;
};

#ifdef _WIN32
// True when process `pid` runs under the same user SID as this process; false, with the reason, when it
// does not or cannot be told (no such process, no right to look): a doubt never admits a server.
bool process_of_current_user(unsigned long pid, std::string *why = nullptr);
#endif

}  // namespace veskar
