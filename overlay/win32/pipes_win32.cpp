// The plugin's two named pipes, client side: the state pipe read in message mode, the command pipe
// written one message per call.
#include <windows.h>

#include <atomic>

#include "core/platform.h"
#include "veskar/utf.h"

namespace veskar::overlay {
namespace {

constexpr wchar_t kStatePipe[] = L"\\\\.\\pipe\\VeskarState";
constexpr wchar_t kCommandPipe[] = L"\\\\.\\pipe\\VeskarCmd";

std::string error_text(DWORD code) {
  wchar_t *buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
  std::string text = "error " + std::to_string(code);
  if (n && buf) {
    std::wstring msg(buf, n);
    while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' ')) msg.pop_back();
    text = veskar::wide_to_utf8(msg) + " (" + std::to_string(code) + ")";
  }
  if (buf) LocalFree(buf);
  return text;
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class Win32StatePipe : public StatePipe {
 public:
  explicit Win32StatePipe(HANDLE h) : pipe_(h) {}

  bool read_exact(char *buf, std::size_t n, std::string &error) override {
    reader_thread_.store(GetCurrentThreadId());
    if (cancelled_.load()) {
      error = "reader stopped";
      return false;
    }
    DWORD got = 0;
    const BOOL ok = ReadFile(pipe_.get(), buf, static_cast<DWORD>(n), &got, nullptr);
    if (!ok) {
      // ERROR_MORE_DATA: the message is longer than announced, which breaks the frame as well.
      error = error_text(GetLastError());
      return false;
    }
    if (got != n) {
      error = "short read: " + std::to_string(got) + " of " + std::to_string(n) + " bytes";
      return false;
    }
    return true;
  }

  // A synchronous ReadFile can only be released from another thread through its thread.
  void cancel() override {
    cancelled_.store(true);
    const DWORD id = reader_thread_.load();
    if (!id) return;
    HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, id);
    if (!thread) return;
    CancelSynchronousIo(thread);  // fails harmlessly when no read is pending
    CloseHandle(thread);
  }

 private:
  Handle pipe_;
  std::atomic<DWORD> reader_thread_{0};
  std::atomic<bool> cancelled_{false};
};

class Win32CommandPipe : public CommandPipe {
 public:
  explicit Win32CommandPipe(HANDLE h) : pipe_(h) {}
  bool write_message(std::string_view text, std::string &error) override {
    DWORD written = 0;
    if (!WriteFile(pipe_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      error = error_text(GetLastError());
      return false;
    }
    return true;
  }

 private:
  Handle pipe_;
};

}  // namespace

std::unique_ptr<StatePipe> open_state_pipe(std::uint32_t &error_code) {
  // Without a pipe on offer the wait fails at once (file not found); the caller's pause paces us.
  WaitNamedPipeW(kStatePipe, 1000);
  HANDLE h = CreateFileW(kStatePipe, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_code = GetLastError();
    return nullptr;
  }
  auto pipe = std::make_unique<Win32StatePipe>(h);
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
    error_code = GetLastError();
    return nullptr;
  }
  return pipe;
}

std::unique_ptr<CommandPipe> open_command_pipe(std::string &error) {
  HANDLE h = CreateFileW(kCommandPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = error_text(GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32CommandPipe>(h);
}

}  // namespace veskar::overlay
