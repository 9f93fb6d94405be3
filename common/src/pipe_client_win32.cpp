// The pipe client on Windows: message-type named pipes opened with overlapped I/O, so that every wait
// can end on a time-out or on cancel() without another thread's help.
#include <windows.h>

#include <vector>

#include "veskar/pipe_client.h"
#include "veskar/system_error.h"
#include "veskar/unique_handle.h"

namespace veskar {
namespace {

// The user SID in a token, copied; empty on failure.
std::vector<unsigned char> token_user(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

PSID sid_of(std::vector<unsigned char> &token_user_buffer) {
  return reinterpret_cast<TOKEN_USER *>(token_user_buffer.data())->User.Sid;
}

class Win32PipeClient final : public PipeClient {
 public:
  Win32PipeClient(UniqueHandle pipe, UniqueHandle io_event, UniqueHandle cancel_event)
      : pipe_(std::move(pipe)), io_(std::move(io_event)), cancel_(std::move(cancel_event)) {}

  ReadStatus read_message(std::string &out, std::chrono::milliseconds timeout) override {
    out.clear();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<char> chunk(65536);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      DWORD n = 0;
      const DWORD err = read(chunk.data(), chunk.size(), left.count() > 0 ? DWORD(left.count()) : 0, n);
      if (err == ERROR_SUCCESS) {
        out.append(chunk.data(), n);
        return ReadStatus::ok;
      }
      if (err == ERROR_MORE_DATA) {  // the rest of the same message follows
        out.append(chunk.data(), n);
        continue;
      }
      if (err == WAIT_TIMEOUT) return ReadStatus::timeout;
      return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED ? ReadStatus::closed
                                                                         : ReadStatus::error;
    }
  }

  bool read_exact(char *buf, std::size_t n, std::string &error) override {
    if (WaitForSingleObject(cancel_.get(), 0) == WAIT_OBJECT_0) {
      error = "reader stopped";
      return false;
    }
    DWORD got = 0;
    // ERROR_MORE_DATA: the message is longer than announced, which breaks the frame as well.
    const DWORD err = read(buf, n, INFINITE, got);
    if (err != ERROR_SUCCESS) {
      error = system_error_text(err);
      return false;
    }
    if (got != n) {
      error = "short read: " + std::to_string(got) + " of " + std::to_string(n) + " bytes";
      return false;
    }
    return true;
  }

  bool write_message(std::string_view message, std::string &error) override {
    OVERLAPPED ov = fresh();
    const BOOL started =
        WriteFile(pipe_.get(), message.data(), static_cast<DWORD>(message.size()), nullptr, &ov);
    DWORD n = 0;
    const DWORD err = finish(ov, started, INFINITE, n);
    if (err != ERROR_SUCCESS) {
      error = system_error_text(err);
      return false;
    }
    if (n != message.size()) {
      error = "short write: " + std::to_string(n) + " of " + std::to_string(message.size()) + " bytes";
      return false;
    }
    return true;
  }

  void cancel() override { SetEvent(cancel_.get()); }

 private:
  OVERLAPPED fresh() {
    OVERLAPPED ov{};
    ResetEvent(io_.get());
    ov.hEvent = io_.get();
    return ov;
  }

  DWORD read(char *buf, std::size_t n, DWORD wait_ms, DWORD &got) {
    OVERLAPPED ov = fresh();
    const BOOL started = ReadFile(pipe_.get(), buf, static_cast<DWORD>(n), nullptr, &ov);
    return finish(ov, started, wait_ms, got);
  }

  // Completes an overlapped call: ERROR_SUCCESS with the byte count, the call's error, WAIT_TIMEOUT, or
  // ERROR_OPERATION_ABORTED after cancel(). A call that is given up on is cancelled and waited for, so
  // the OVERLAPPED never outlives its I/O.
  DWORD finish(OVERLAPPED &ov, BOOL started, DWORD wait_ms, DWORD &bytes) {
    bytes = 0;
    DWORD err = started ? ERROR_SUCCESS : GetLastError();
    if (err == ERROR_IO_PENDING) {
      HANDLE waits[2] = {io_.get(), cancel_.get()};
      const DWORD which = WaitForMultipleObjects(2, waits, FALSE, wait_ms);
      if (which != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &ov);
        GetOverlappedResult(pipe_.get(), &ov, &bytes, TRUE);
        return which == WAIT_TIMEOUT ? WAIT_TIMEOUT : ERROR_OPERATION_ABORTED;
      }
      err = ERROR_SUCCESS;
    } else if (err != ERROR_SUCCESS && err != ERROR_MORE_DATA) {
      return err;
    }
    if (!GetOverlappedResult(pipe_.get(), &ov, &bytes, FALSE)) return GetLastError();
    return err;
  }

  UniqueHandle pipe_;
  UniqueHandle io_;
  UniqueHandle cancel_;  // manual-reset: once set, every later wait ends at once
};

}  // namespace

bool process_of_current_user(unsigned long pid, std::string *why) {
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return fail("own token: " + last_error_text());
  UniqueHandle own_token(raw);
  auto own = token_user(own_token.get());
  if (own.empty()) return fail("own token user: " + last_error_text());

  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return fail("process " + std::to_string(pid) + ": " + last_error_text());
  raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) {
    return fail("token of process " + std::to_string(pid) + ": " + last_error_text());
  }
  UniqueHandle other_token(raw);
  auto other = token_user(other_token.get());
  if (other.empty()) return fail("token user of process " + std::to_string(pid) + ": " + last_error_text());
  if (!EqualSid(sid_of(own), sid_of(other))) {
    return fail("process " + std::to_string(pid) + " runs under another account");
  }
  return true;
}

std::string PipeClient::address(wire::Pipe pipe) {
  return std::string(wire::windows_pipe_path(pipe));
}

bool PipeClient::busy(const Error &error) {
  return error.code == ERROR_PIPE_BUSY;
}

PipeClient::Opened PipeClient::open(wire::Pipe pipe, const Options &options) {
  auto fail = [](DWORD code, std::string text) -> Opened { return Error{code, std::move(text)}; };
  const wchar_t *path = wire::windows_pipe_path_w(pipe);
  // Without a pipe on offer the wait fails at once (file not found); the caller's pause paces it.
  if (options.wait_offered.count() > 0)
    WaitNamedPipeW(path, static_cast<DWORD>(options.wait_offered.count()));
  const bool state = pipe == wire::Pipe::state;
  // Message read mode is set on the handle, which takes the right to write its attributes. The server
  // may identify us but never act as us.
  const DWORD access = state ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE;
  DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  if (!state) flags |= FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING;  // each command goes out as written
  UniqueHandle h(CreateFileW(path, access, 0, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h) {
    const DWORD err = GetLastError();
    return fail(err, system_error_text(err));
  }
  // Anyone may create a pipe of this name first; only a server of our own account gets our requests.
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(h.get(), &server)) {
    const DWORD err = GetLastError();
    return fail(err, "server of " + address(pipe) + " unknown: " + system_error_text(err));
  }
  std::string why;
  if (!process_of_current_user(server, &why)) {
    return fail(ERROR_ACCESS_DENIED, "server of " + address(pipe) + " refused: " + why);
  }
  if (state) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(h.get(), &mode, nullptr, nullptr)) {
      const DWORD err = GetLastError();
      return fail(err, system_error_text(err));
    }
  }
  UniqueHandle io(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!io || !cancel) {
    const DWORD err = GetLastError();
    return fail(err, system_error_text(err));
  }
  return std::unique_ptr<PipeClient>(
      std::make_unique<Win32PipeClient>(std::move(h), std::move(io), std::move(cancel)));
}

}  // namespace veskar
