// The platform seam of the two pipe servers: a stop signal that ends every wait of a worker, and one
// server end of the state or command pipe with at most one client. Each PipeServer belongs to one
// worker thread; StopSignal is set and reset by start-up/stop on Mumble's thread and waited on by both.
//
// Windows: message-type named pipes "\\.\pipe\VeskarState" (outbound, 64 KiB out) and "\\.\pipe\VeskarCmd"
// (inbound, 4 KiB in), one instance and always the first (FILE_FLAG_FIRST_PIPE_INSTANCE: a name that
// another process created first is refused, not joined), 50 ms default time-out, remote clients rejected, a
// descriptor that admits only the current user, handles not inherited. All I/O is overlapped and waited on
// together with the stop event; a stop cancels the pending call (CancelIoEx), so a silent or stalled client
// cannot hold a stop. A read of a message longer than the buffer (ERROR_MORE_DATA) counts as a failed read.
//
// POSIX: SOCK_SEQPACKET Unix sockets VeskarState / VeskarCmd in veskar::runtime_dir(), mode 0600, the
// peer's uid checked (SO_PEERCRED). One client at a time. The state socket is closed as soon as a
// client is accepted, so a second client's connect() fails at once with ECONNREFUSED (the busy pipe)
// until the first one leaves and the socket is bound again. The command socket keeps listening: a
// second client connects and sends at once, and its messages are read, in order, when the first one
// has left (a command whose send succeeded is never lost). recv with MSG_TRUNC turns a message longer
// than the buffer into a failed read. Every wait polls the stop signal's self-pipe as well. Stale socket
// files are unlinked before bind; the socket file is removed when the server ends. A single message is
// limited by the socket's send buffer (the kernel's wmem_max), several hundred KiB on a default system.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "veskar/wire.h"

namespace veskar::plugin {

using PipeKind = wire::Pipe;

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal &) = delete;
  StopSignal &operator=(const StopSignal &) = delete;

  // Creates the underlying event once; false when the system refused.
  bool prepare();
  void set();
  void reset();
  bool is_set() const;
  // Pauses up to `timeout`; returns early, with true, when the signal is or becomes set.
  bool wait(std::chrono::milliseconds timeout) const;

  struct Impl;
  Impl &impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class PipeServer {
 public:
  // Prepares the pipe's name and access rules once (on Windows the security descriptor).
  PipeServer(PipeKind kind, const StopSignal &stop);
  ~PipeServer();
  PipeServer(const PipeServer &) = delete;
  PipeServer &operator=(const PipeServer &) = delete;

  // Offers a new server end. False on failure.
  bool create();
  // True once for each run of failed create() calls in which another process held the pipe's name, so
  // that the worker can say so once rather than every 500 ms. Windows only: on POSIX the runtime
  // folder admits nobody else, and this stays false.
  bool name_newly_taken() {
    if (!name_taken_ || name_taken_told_) return false;
    name_taken_told_ = true;
    return true;
  }
  // Waits for a client of the end that create() made. A client that arrived before the wait counts.
  // False when the wait failed or the stop signal ended it.
  bool wait_for_client();
  // One message to the client. False when it failed or a stop cancelled it.
  bool write_message(const void *data, size_t size);
  // One message from the client into buf. Returns its size (0 for an empty message), or -1 when the read
  // failed, the client left, the message was longer than `capacity`, or a stop cancelled it.
  long read_message(char *buf, size_t capacity);
  // Ends the current end: with `disconnect`, the client is disconnected first.
  void close(bool disconnect);

  struct Impl;

 private:
  // What the last create() found: `taken` when another process held the name.
  void note_create(bool taken) {
    name_taken_ = taken;
    if (!taken) name_taken_told_ = false;
  }

  std::unique_ptr<Impl> impl_;
  bool name_taken_ = false;
  bool name_taken_told_ = false;
};

// Opens the pipe once as a client and closes it at once: releases a worker that is waiting for a client
// so that it sees a stop. Failure (no server end offered, or busy) is ignored.
void open_pipe_once(PipeKind kind);

}  // namespace veskar::plugin
