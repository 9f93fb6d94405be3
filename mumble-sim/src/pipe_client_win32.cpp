/*
 * Talks to the plugin's named pipes with overlapped I/O, which is what lets a read give up after a
 * timeout. Opening a pipe yields a client that owns the pipe handle and one event, and both reads
 * and writes wait on that event. A client therefore carries one operation at a time. The state
 * pipe is read in message mode, so one call returns one whole message however many reads it takes.
 */
#include <windows.h>

#include <vector>

#include "mumble_sim/pipe_client.h"

namespace mumble_sim {

namespace {

// Treats both null and INVALID_HANDLE_VALUE as nothing to close, since Win32 calls report failure
// with one or the other.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

const wchar_t *pipe_name(PipeName name) {
  return name == PipeName::kState ? L"\\\\.\\pipe\\VeskarState" : L"\\\\.\\pipe\\VeskarCmd";
}

class Win32PipeClient final : public PipeClient {
 public:
  explicit Win32PipeClient(HANDLE pipe) : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ReadStatus read_message(std::string &out, std::chrono::milliseconds timeout) override {
    if (!event_.get()) return ReadStatus::kError;
    out.clear();
    // One deadline covers the whole message, not each chunk of it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[65536];
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = event_.get();
      ResetEvent(event_.get());
      DWORD n = 0;
      BOOL ok = ReadFile(pipe_.get(), chunk, sizeof(chunk), nullptr, &ov);
      DWORD err = ok ? ERROR_SUCCESS : GetLastError();
      if (!ok && err == ERROR_IO_PENDING) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        DWORD wait =
            WaitForSingleObject(event_.get(), left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
        if (wait != WAIT_OBJECT_0) {
          CancelIoEx(pipe_.get(), &ov);
          // The cancelled read may still be using ov and chunk, which live on this stack frame, so
          // wait until it has really ended before returning.
          GetOverlappedResult(pipe_.get(), &ov, &n, TRUE);
          return ReadStatus::kTimeout;
        }
        ok = GetOverlappedResult(pipe_.get(), &ov, &n, FALSE);
        err = ok ? ERROR_SUCCESS : GetLastError();
      } else if (ok || err == ERROR_MORE_DATA) {
        // ReadFile was given no byte count, so the count is fetched here even when the read
        // finished at once.
        GetOverlappedResult(pipe_.get(), &ov, &n, FALSE);
      }
      if (ok) {
        out.append(chunk, n);
        return ReadStatus::kOk;
      }
      // A message of 70000 bytes arrives as 65536 with this error, then 4464 with success.
      if (err == ERROR_MORE_DATA) {  // the rest of the same message follows
        out.append(chunk, n);
        continue;
      }
      return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED ? ReadStatus::kClosed
                                                                         : ReadStatus::kError;
    }
  }

  bool write_message(std::string_view message) override {
    OVERLAPPED ov{};
    ov.hEvent = event_.get();
    ResetEvent(event_.get());
    DWORD n = 0;
    if (!WriteFile(pipe_.get(), message.data(), static_cast<DWORD>(message.size()), nullptr, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
    }
    // Waits without a time limit, and a partial write counts as failure.
    return GetOverlappedResult(pipe_.get(), &ov, &n, TRUE) && n == message.size();
  }

 private:
  Handle pipe_;
  Handle event_;
};

}  // namespace

std::string PipeClient::address(PipeName name) {
  return name == PipeName::kState ? "\\\\.\\pipe\\VeskarState" : "\\\\.\\pipe\\VeskarCmd";
}

PipeClient::OpenResult PipeClient::open(PipeName name) {
  OpenResult r;
  // FILE_WRITE_ATTRIBUTES is needed for the SetNamedPipeHandleState call below; plain read access
  // would make it fail.
  const DWORD access = name == PipeName::kState ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE;
  HANDLE h = CreateFileW(pipe_name(name), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    r.busy = err == ERROR_PIPE_BUSY;
    r.error = "CreateFileW failed with error " + std::to_string(err);
    return r;
  }
  if (name == PipeName::kState) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
      r.error = "SetNamedPipeHandleState failed with error " + std::to_string(GetLastError());
      // No client owns the handle yet, so it has to be closed by hand.
      CloseHandle(h);
      return r;
    }
  }
  r.client = std::make_unique<Win32PipeClient>(h);
  return r;
}

}  // namespace mumble_sim
