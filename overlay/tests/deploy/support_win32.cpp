// Windows parts of the test helpers: CreateProcessW for the stand-in, sharing modes for a held file.
#include <windows.h>
// After windows.h, which they need:
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deploy/deploy_env.h"
#include "test_support.h"
#include "veskar/unique_handle.h"
#include "veskar/utf.h"

namespace veskar::deploy::test {

StandIn::StandIn(const fs::path &dir, const std::string &exe_name, std::optional<unsigned>)
    : name_(exe_name) {
  // A folder per instance: a restarted stand-in is copied while the previous one still runs.
  static int instances = 0;
  fs::path folder = dir / ("standin-" + std::to_string(++instances));
  fs::create_directories(folder);
  fs::path exe = folder / path_from_utf8(exe_name);
  fs::copy_file(build_path(VESKAR_DEPLOY_STANDIN), exe, fs::copy_options::overwrite_existing);
  // The quotes keep a path with spaces together as the first argument. CreateProcessW may write to
  // its command line, so it gets a modifiable buffer.
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW si{};
  // Windows reads this size to tell which version of the structure it was given.
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    throw std::runtime_error("CreateProcessW failed");
  }
  // Only the process handle is needed later, so the thread handle is closed at once.
  UniqueHandle{pi.hThread}.reset();
  process_ = pi.hProcess;  // owned until stop()
  pid_ = pi.dwProcessId;
  // Waits until the lookup by name returns this very pid, for at most 500 rounds of 20 ms, about
  // ten seconds.
  for (int i = 0; i < 500 && system_env().find_process(name_) != pid_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

StandIn::~StandIn() {
  stop();
}

void StandIn::stop() {
  if (!process_) return;
  // Clears the member before anything else, so a second stop() returns early, while the local
  // owner closes the handle on leaving.
  UniqueHandle process{static_cast<HANDLE>(std::exchange(process_, nullptr))};
  TerminateProcess(process.get(), 1);
  // TerminateProcess only starts the ending, so this waits up to ten seconds for the process to be
  // gone.
  WaitForSingleObject(process.get(), 10000);
  // The process list may lag behind the process's end for a moment.
  for (int i = 0; i < 500 && system_env().find_process(name_) == pid_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pid_ = 0;
}

HeldFile::HeldFile(const fs::path &path, Sharing sharing) {
  // The flags say what others may do while this handle is open. FILE_SHARE_DELETE covers renaming
  // as well as deleting, so under read_and_move a rename works but opening for writing fails with
  // a sharing violation. Zero refuses every other open for reading, writing or deleting.
  DWORD share = sharing == Sharing::none            ? 0
                : sharing == Sharing::read_and_move ? FILE_SHARE_READ | FILE_SHARE_DELETE
                                                    : FILE_SHARE_READ;
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE and not as null, so a null test would miss
  // it.
  held_ = h != INVALID_HANDLE_VALUE;
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

void HeldFile::release() {
  // The temporary UniqueHandle closes the handle, and held_ makes a later call, such as the
  // destructor's, do nothing.
  if (held_) UniqueHandle{reinterpret_cast<HANDLE>(handle_)}.reset();
  held_ = false;
}

std::string HeldFile::read_all() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Reading moves the file pointer, so each call starts again from the beginning.
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  std::string out;
  char buffer[4096];
  // At the end of a file ReadFile succeeds with zero bytes, so the loop needs both the result and
  // this count.
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

LoadedLibrary::LoadedLibrary(const fs::path &path) : handle_(LoadLibraryW(path.c_str())) {}

LoadedLibrary::~LoadedLibrary() {
  unload();
}

void LoadedLibrary::unload() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

int LoadedLibrary::probe() const {
  // The step through void * avoids compiler warnings about casts between unrelated function types.
  auto fn = reinterpret_cast<int (*)()>(
      reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), "veskar_deploy_probe")));
  return fn ? fn() : -1;
}

bool link_folder(const fs::path &target, const fs::path &link) {
  // The unprivileged flag lets an ordinary account create the link when Windows is in developer
  // mode.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return false;
  // These are the attributes of the link itself, not of its target, so the reparse flag proves
  // that a link exists at this path.
  DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::wstring user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueHandle token{raw};
  // Receives a TOKEN_USER followed by the SID it points to. A SID takes at most 68 bytes, so 512
  // is ample; the pointer is valid only as long as this buffer.
  std::vector<unsigned char> buffer(512);
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
    return {};
  wchar_t *text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text)) return {};
  // Copied, because the conversion allocates its text with LocalAlloc and the caller has to free
  // it.
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

std::wstring dacl_text(const fs::path &path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return {};
  wchar_t *text = nullptr;
  std::wstring out;
  // If the conversion fails, the result stays empty, and the descriptor is still freed below.
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    out = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

bool set_dacl(const fs::path &path, const std::wstring &sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // dacl points into sd, so sd may be freed only after the DACL is set. The PROTECTED flag stops
  // inheritance from the parent folder, which leaves the file with just the entries given.
  bool ok = GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) &&
            SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(sd);
  return ok;
}

fs::path build_path(const char *unix_path) {
  std::string text = unix_path;
  // For example "/tmp/a" becomes "Z:/tmp/a" and then "Z:\tmp\a"; a path without a leading slash
  // only has its separators changed.
  if (!text.empty() && text[0] == '/') text = "Z:" + text;
  return path_from_utf8(text).make_preferred();
}

}  // namespace veskar::deploy::test
