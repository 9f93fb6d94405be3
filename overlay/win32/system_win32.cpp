// Process, environment, registry, folder, file and data-protection services of the Windows build.
#include <windows.h>

#include <dpapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <thread>

#include "core/platform.h"
#include "veskar/system_error.h"
#include "veskar/unique_handle.h"
#include "veskar/utf.h"

namespace veskar::overlay {
namespace fs = std::filesystem;

namespace {

using veskar::system_error_text;
using veskar::UniqueHandle;

// Later starts knock by setting this auto-reset event; the running instance waits on it.
constexpr wchar_t KNOCK_EVENT[] = L"VeskarSingleInstance.Knock";

// Owns the single-instance mutex and, once listen() has succeeded, a thread that waits for knocks.
// Destruction signals and joins that thread first, so the callback cannot run after the object is
// gone. For the same reason the callback must not destroy the lock itself: the thread would be
// joining itself.
class MutexInstance : public InstanceLock {
 public:
  explicit MutexInstance(UniqueHandle h) : h_(std::move(h)) {}
  ~MutexInstance() override {
    if (listener_.joinable()) {
      SetEvent(stop_.get());
      listener_.join();
    }
    // Released and closed on the thread that took it: the name is free for the next start at once.
    ReleaseMutex(h_.get());
  }

  // Runs fn on the listener thread, not on the caller's. Knocks that arrive while fn is still
  // running collapse into one further call, since an auto-reset event holds a single signal. A
  // call made while the listener already runs returns true and drops its new fn.
  bool listen(std::function<void()> fn, std::string *error) override {
    if (listener_.joinable()) return true;
    knock_.reset(CreateEventW(nullptr, FALSE, FALSE, KNOCK_EVENT));
    if (!knock_) {
      if (error) *error = system_error_text(GetLastError());
      return false;
    }
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_) {
      if (error) *error = system_error_text(GetLastError());
      return false;
    }
    listener_ = std::thread([this, fn = std::move(fn)] {
      // Stop comes first because the wait reports the lowest signalled index: with both events
      // set, the thread leaves without another fn call.
      const HANDLE waits[2] = {stop_.get(), knock_.get()};
      while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) fn();
    });
    return true;
  }

 private:
  UniqueHandle h_;
  UniqueHandle knock_;
  UniqueHandle stop_;
  std::thread listener_;
};

}  // namespace

InstanceResult acquire_single_instance(std::unique_ptr<InstanceLock> *lock, std::string *error) {
  UniqueHandle h(CreateMutexW(nullptr, TRUE, L"VeskarSingleInstance"));
  // CreateMutexW also succeeds when the name exists, so only the last error tells a first start
  // from a later one. It is read here before another call can replace it.
  const DWORD err = GetLastError();
  if (!h) {
    if (error) *error = system_error_text(err);
    return InstanceResult::failed;
  }
  // The mutex belongs to the other instance, so h is merely closed here; ReleaseMutex is for the
  // owner.
  if (err == ERROR_ALREADY_EXISTS) return InstanceResult::already_running;
  *lock = std::make_unique<MutexInstance>(std::move(h));
  return InstanceResult::acquired;
}

// Returns false when the event does not exist, which is also the case while the running instance
// has not yet called listen().
bool knock_on_running_instance() {
  UniqueHandle knock(OpenEventW(EVENT_MODIFY_STATE, FALSE, KNOCK_EVENT));
  return knock && SetEvent(knock.get()) != 0;
}

// Asks for the size first and for the text second. A value that is missing, is not a plain string
// or has outgrown the buffer between the two calls gives nullopt.
std::optional<fs::path> registry_install_dir() {
  DWORD bytes = 0;
  LSTATUS st = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Veskar", L"InstallDir", RRF_RT_REG_SZ, nullptr,
                            nullptr, &bytes);
  if (st != ERROR_SUCCESS || bytes < sizeof(wchar_t)) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  st = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Veskar", L"InstallDir", RRF_RT_REG_SZ, nullptr,
                    value.data(), &bytes);
  if (st != ERROR_SUCCESS) return std::nullopt;
  // The byte count includes the terminator: a text of 4 characters arrives as 10 bytes, makes a
  // buffer of 5 and is cut back to 4 here, so no zero ends up inside the path.
  value.resize(wcsnlen(value.c_str(), value.size()));
  if (value.empty()) return std::nullopt;
  return fs::path(value);
}

// An unset or empty LOCALAPPDATA falls through to the shell's own folder lookup.
std::optional<fs::path> default_install_dir() {
  if (auto local = get_env("LOCALAPPDATA"); local && !local->empty())
    return path_from_utf8(*local) / "Veskar";
  wchar_t buf[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf)))
    return fs::path(buf) / "Veskar";
  return std::nullopt;
}

fs::path program_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fs::current_path();
    // A truncated path reports the full buffer size, so only a smaller n is a complete path.
    // Otherwise the buffer doubles, from 260 to 520 characters and so on, and the query is
    // repeated.
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf).parent_path();
    }
    buf.resize(buf.size() * 2);
  }
}

bool process_alive(std::uint32_t pid) {
  UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  // The invalid-parameter error means that no process has this id. Other failures, such as denied
  // access, count as alive, because the process may well exist.
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(h.get(), 0) != WAIT_OBJECT_0;
}

void exit_process(int code) {
  ExitProcess(static_cast<UINT>(code));
}

std::optional<std::string> get_env(const std::string &name) {
  const std::wstring wname = veskar::utf8_to_wide(name);
  // Cleared so that a not-found code left by an earlier call cannot be mistaken for this query's
  // result.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  // The first count includes the terminator and this one does not: for the value abc they are 4
  // and 3, hence the resize afterwards.
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return veskar::wide_to_utf8(value);
}

void remove_env(const std::string &name) {
  const std::wstring wname = veskar::utf8_to_wide(name);
  SetEnvironmentVariableW(wname.c_str(), nullptr);
  // The C runtime keeps its own copy of the environment; clear it there too.
  _wputenv_s(wname.c_str(), L"");
}

std::vector<std::string> command_line() {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 0; i < argc; ++i) args.push_back(veskar::wide_to_utf8(argv[i]));
  // The pointers and the strings share one allocation, so a single LocalFree after the copying
  // releases them together.
  LocalFree(argv);
  return args;
}

Result<void> replace_file(const fs::path &from, const fs::path &to) {
  // A reader that has the target open without delete sharing holds the replace off for the moment it
  // reads; a few short retries ride that out before the caller's own, slower attempts.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD err = GetLastError();
    // Only errors that a briefly open file can cause are retried, with at most 11 tries and ten
    // pauses of 2 ms between them. Other errors return at once.
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED) || attempt == 10)
      return Error{err, system_error_text(err)};
    Sleep(2);
  }
}

Result<void> flush_file(const fs::path &file) {
  // FlushFileBuffers needs write access to the handle. Sharing only reads makes the open fail
  // while another handle has the file open for writing.
  UniqueHandle h(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h || !FlushFileBuffers(h.get())) return veskar::last_error();
  return {};
}

namespace {
Result<std::string> crypt(std::string_view in, bool protect) {
  DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE *>(const_cast<char *>(in.data()))};
  DATA_BLOB output{};
  // Without the local-machine flag the result is tied to the current user's credentials. The UI
  // flag makes either call fail where it would otherwise show a prompt.
  const BOOL ok = protect ? CryptProtectData(&input, L"Veskar", nullptr, nullptr, nullptr,
                                             CRYPTPROTECT_UI_FORBIDDEN, &output)
                          : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                               CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!ok) return veskar::last_error();
  std::string out(reinterpret_cast<const char *>(output.pbData), output.cbData);
  // The system allocated the output with LocalAlloc, so it is copied into the string and then
  // released here.
  LocalFree(output.pbData);
  return out;
}
}  // namespace

Result<std::string> protect_data(std::string_view plain) {
  return crypt(plain, true);
}

Result<std::string> unprotect_data(std::string_view sealed) {
  return crypt(sealed, false);
}

}  // namespace veskar::overlay
