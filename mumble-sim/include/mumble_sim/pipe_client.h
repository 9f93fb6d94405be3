// A client of the plugin's two pipes, as the overlay application is one: "\\.\pipe\VeskarState" (read)
// and "\\.\pipe\VeskarCmd" (write) on Windows, SOCK_SEQPACKET sockets VeskarState / VeskarCmd in the
// runtime folder on POSIX. One owner thread per client; the connection is closed on destruction.
// Implemented in pipe_client_win32.cpp and pipe_client_posix.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mumble_sim {

enum class PipeName { kState, kCommand };

enum class ReadStatus { kOk, kTimeout, kClosed, kError };

class PipeClient {
 public:
  struct OpenResult {
    std::unique_ptr<PipeClient> client;
    bool busy = false;  // the pipe is there but serves another client (Windows ERROR_PIPE_BUSY)
    std::string error;
  };
  // One attempt to open the pipe: read access for the state pipe, write access for the command pipe.
  static OpenResult open(PipeName name);
  // Tries again until the pipe is offered or `timeout` passes.
  static std::unique_ptr<PipeClient> open_with_retry(PipeName name, std::chrono::milliseconds timeout);
  virtual ~PipeClient() = default;

  // One message, whole; waits at most `timeout`.
  virtual ReadStatus read_message(std::string &out, std::chrono::milliseconds timeout) = 0;
  // One message in one write.
  virtual bool write_message(std::string_view message) = 0;
  // The descriptor of the server end: on POSIX the socket file's path, on Windows the pipe name.
  static std::string address(PipeName name);
};

// Reads one snapshot frame (a 4-byte little-endian length message, then the text message) and checks that
// the text has the announced length. nullopt on timeout, a lost client or a malformed frame, with the
// reason in *why.
std::optional<std::string> read_snapshot(PipeClient &client, std::chrono::milliseconds timeout,
                                         std::string *why = nullptr);

// True when a fresh client of the state pipe is served a snapshot within `timeout`; false when it finds
// the pipe busy, absent or silent: the way to tell that another client holds it.
bool state_pipe_serves_new_client(std::chrono::milliseconds timeout);

}  // namespace mumble_sim
