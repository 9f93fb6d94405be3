// Windows side of the pipe seam: message-type named pipes with overlapped I/O, each wait paired with
// the manual-reset stop event so that a stop cancels whatever call the worker is blocked in.
#include <windows.h>
// clang-format off
#include <sddl.h>
// clang-format on

#include <string>
#include <vector>

#include "pipe_server.h"
#include "veskar/unique_handle.h"

namespace veskar::plugin {

namespace {

using veskar::UniqueHandle;

// Memory that the system allocated with LocalAlloc (SID texts, security descriptors).
template <class T>
class LocalPtr {
 public:
  LocalPtr() = default;
  ~LocalPtr() {
    if (p_ != nullptr) LocalFree(p_);
  }
  LocalPtr(const LocalPtr &) = delete;
  LocalPtr &operator=(const LocalPtr &) = delete;
  T get() const { return p_; }
  T *out() { return &p_; }

 private:
  T p_ = nullptr;
};

// "Only the account Mumble runs under, for reading and writing", as a descriptor. Empty on failure, in
// which case no pipe is offered at all rather than one with the default, wider access.
bool make_current_user_descriptor(LocalPtr<PSECURITY_DESCRIPTOR> &sd) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return false;
  const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
  LocalPtr<LPWSTR> sid_text;
  if (!ConvertSidToStringSidW(user->User.Sid, sid_text.out())) return false;
  const std::wstring sddl = std::wstring(L"D:P(A;;GRGW;;;") + sid_text.get() + L")";
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, sd.out(),
                                                              nullptr) != FALSE;
}

}  // namespace

struct StopSignal::Impl {
  UniqueHandle event;
};

StopSignal::StopSignal() : impl_(std::make_unique<Impl>()) {}
StopSignal::~StopSignal() = default;

bool StopSignal::prepare() {
  if (!impl_->event) impl_->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return static_cast<bool>(impl_->event);
}

void StopSignal::set() {
  if (impl_->event) SetEvent(impl_->event.get());
}

void StopSignal::reset() {
  if (impl_->event) ResetEvent(impl_->event.get());
}

bool StopSignal::is_set() const {
  return impl_->event && WaitForSingleObject(impl_->event.get(), 0) == WAIT_OBJECT_0;
}

bool StopSignal::wait(std::chrono::milliseconds timeout) const {
  const auto ms = static_cast<DWORD>(timeout.count() < 0 ? 0 : timeout.count());
  if (!impl_->event) {
    Sleep(ms);
    return false;
  }
  return WaitForSingleObject(impl_->event.get(), ms) == WAIT_OBJECT_0;
}

struct PipeServer::Impl {
  PipeKind kind;
  const StopSignal &stop;
  LocalPtr<PSECURITY_DESCRIPTOR> descriptor;
  bool descriptor_ok = false;
  UniqueHandle io_event;
  UniqueHandle pipe;

  // Finishes an overlapped call started on the pipe. Returns ERROR_SUCCESS with the byte count, or the
  // call's error. A stop that comes first cancels the call and waits for the cancellation, so the
  // OVERLAPPED never outlives the I/O; it then reports ERROR_OPERATION_ABORTED.
  DWORD finish(OVERLAPPED &ov, BOOL started, DWORD &bytes) {
    bytes = 0;
    const DWORD err = started ? ERROR_SUCCESS : GetLastError();
    if (!started && err != ERROR_IO_PENDING) return err;
    bool stopped = false;
    if (err == ERROR_IO_PENDING) {
      HANDLE waits[2] = {ov.hEvent, stop.impl().event.get()};
      const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0) {
        stopped = true;
        CancelIoEx(pipe.get(), &ov);
      }
    }
    const BOOL done = GetOverlappedResult(pipe.get(), &ov, &bytes, TRUE);
    if (stopped) return ERROR_OPERATION_ABORTED;
    return done ? ERROR_SUCCESS : GetLastError();
  }

  OVERLAPPED fresh_overlapped() {
    OVERLAPPED ov{};
    ResetEvent(io_event.get());
    ov.hEvent = io_event.get();
    return ov;
  }
};

PipeServer::PipeServer(PipeKind kind, const StopSignal &stop) : impl_(std::make_unique<Impl>(kind, stop)) {
  impl_->descriptor_ok = make_current_user_descriptor(impl_->descriptor);
  impl_->io_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

PipeServer::~PipeServer() {
  close(true);
}

bool PipeServer::create() {
  Impl &im = *impl_;
  close(false);
  if (!im.descriptor_ok || !im.io_event || !im.stop.impl().event) return false;
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = im.descriptor.get();
  sa.bInheritHandle = FALSE;
  const bool state = im.kind == PipeKind::state;
  // Our own end is closed at this point, so a name that exists belongs to another server. Asked first
  // because a system may let the flag below pass (Wine 8 does).
  if (WaitNamedPipeW(wire::windows_pipe_path_w(im.kind), 1) || GetLastError() == ERROR_SEM_TIMEOUT) {
    note_create(true);
    return false;
  }
  // Only ever the first instance: a name that another process created first is not joined but refused,
  // so that nobody can sit in front of the plugin and take its clients.
  const DWORD open_mode = (state ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                          FILE_FLAG_FIRST_PIPE_INSTANCE;
  const DWORD pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  im.pipe.reset(CreateNamedPipeW(wire::windows_pipe_path_w(im.kind), open_mode, pipe_mode, 1,
                                 state ? 65536 : 0, state ? 0 : 4096, 50, &sa));
  if (!im.pipe) {
    const DWORD err = GetLastError();
    note_create(err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY);
    return false;
  }
  note_create(false);
  return true;
}

bool PipeServer::wait_for_client() {
  Impl &im = *impl_;
  if (!im.pipe) return false;
  OVERLAPPED ov = im.fresh_overlapped();
  const BOOL started = ConnectNamedPipe(im.pipe.get(), &ov);
  // The client opened the pipe between its creation and this call: connected all the same.
  if (!started && GetLastError() == ERROR_PIPE_CONNECTED) return true;
  DWORD bytes = 0;
  return im.finish(ov, started, bytes) == ERROR_SUCCESS;
}

bool PipeServer::write_message(const void *data, size_t size) {
  Impl &im = *impl_;
  if (!im.pipe) return false;
  OVERLAPPED ov = im.fresh_overlapped();
  const BOOL started = WriteFile(im.pipe.get(), data, static_cast<DWORD>(size), nullptr, &ov);
  DWORD bytes = 0;
  return im.finish(ov, started, bytes) == ERROR_SUCCESS;
}

long PipeServer::read_message(char *buf, size_t capacity) {
  Impl &im = *impl_;
  if (!im.pipe) return -1;
  OVERLAPPED ov = im.fresh_overlapped();
  const BOOL started = ReadFile(im.pipe.get(), buf, static_cast<DWORD>(capacity), nullptr, &ov);
  DWORD bytes = 0;
  // ERROR_MORE_DATA (a message longer than the buffer) is a failed read like any other.
  if (im.finish(ov, started, bytes) != ERROR_SUCCESS) return -1;
  return static_cast<long>(bytes);
}

void PipeServer::close(bool disconnect) {
  Impl &im = *impl_;
  if (!im.pipe) return;
  if (disconnect) DisconnectNamedPipe(im.pipe.get());
  im.pipe.reset();
}

void open_pipe_once(PipeKind kind) {
  const DWORD access = kind == PipeKind::state ? GENERIC_READ : GENERIC_WRITE;
  UniqueHandle h(CreateFileW(wire::windows_pipe_path_w(kind), access, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace veskar::plugin
