// Win32 side of the launcher's seam: the environment block, GetTempPathW, SHGetFolderPathW,
// GetModuleFileNameW, GetFullPathNameW, and files through CreateFileW and read-only mappings.
#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>
// after windows.h, which it needs
#include <aclapi.h>

#include <vector>

#include "checksum.h"
#include "launcher_env.h"
#include "veskar/unique_handle.h"

namespace veskar::launcher {
namespace {

// Both sizes count characters with the terminator, so the longest value that fits has 32767 and
// the longest program path 4096.
constexpr DWORD VALUE_BUFFER = 32768;
constexpr DWORD MODULE_BUFFER = 4097;

using Handle = veskar::UniqueHandle;

// Unmaps at the end of its scope. A copy would unmap the same address twice, so keep it where it
// is made.
struct View {
  const void *p;
  ~View() {
    if (p) UnmapViewOfFile(p);
  }
};

class Win32OutputFile final : public OutputFile {
 public:
  explicit Win32OutputFile(HANDLE h) : file_(h) {}
  bool write(std::span<const unsigned char> bytes) override {
    DWORD written = 0;
    return WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0;
  }

 private:
  Handle file_;
};

// Turns each byte into one wide character, which is right only for ASCII; the names passed to the
// environment methods are ASCII by contract.
std::wstring widen_name(std::string_view name) {
  return std::wstring(name.begin(), name.end());
}

// The token's user, the owner it gives what it creates, or one of its groups: an elevated administrator's
// folders belong to the Administrators group, which the same user's unelevated token still carries
// (for denying only). Another account's folder matches none of them.
bool owned_by_this_user(PSID owner) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  Handle token(raw);
  // Each kind is asked for twice: the first call has no buffer and only reports the size, the
  // second fills a buffer of that size. A kind that cannot be read is passed over, since another
  // may still match; with no match at all the answer is false.
  for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner, TokenGroups}) {
    DWORD size = 0;
    GetTokenInformation(token.get(), kind, nullptr, 0, &size);
    if (size == 0) continue;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), kind, buffer.data(), size, &size)) continue;
    if (kind == TokenGroups) {
      const auto *groups = reinterpret_cast<const TOKEN_GROUPS *>(buffer.data());
      // Another account can give what it creates only its own SID or a group it may own files as
      // (Administrators, for an administrator, who could write here anyway): no group of ours.
      for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (EqualSid(owner, groups->Groups[i].Sid)) return true;
      }
      continue;
    }
    // The SID pointers lead into `buffer`, so they must be compared before the buffer goes at the
    // end of this pass.
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER *>(buffer.data())->Owner;
    if (EqualSid(owner, sid)) return true;
  }
  return false;
}

// No CSIDL_FLAG_CREATE is passed, so asking for a folder never makes it.
std::optional<Text> folder(int csidl) {
  wchar_t buf[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf))) return std::nullopt;
  return Text(buf);
}

// Keeps no state but the program path, which is cached without a lock because the main thread is
// the only caller.
class Win32Env final : public LauncherEnv {
 public:
  std::optional<Text> env_get(std::string_view name) override {
    std::wstring value(VALUE_BUFFER, L'\0');
    DWORD n = GetEnvironmentVariableW(widen_name(name).c_str(), value.data(), VALUE_BUFFER);
    // The call returns 0 for an unset or empty variable. For a value that does not fit it returns
    // the size needed, which is never below the buffer's.
    if (n == 0 || n >= VALUE_BUFFER) return std::nullopt;
    // Cuts off the zero padding, which would otherwise count as part of the string.
    value.resize(n);
    return value;
  }
  void env_set(std::string_view name, const Text &value) override {
    SetEnvironmentVariableW(widen_name(name).c_str(), value.c_str());
  }
  void env_unset(std::string_view name) override {
    SetEnvironmentVariableW(widen_name(name).c_str(), nullptr);
  }

  std::optional<Text> temp_folder() override {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // MAX_PATH is 260, so a length of 260 still fits the 261 characters with its terminator; a
    // larger result is the size needed, and the buffer then holds no path.
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return Text(buf, n);
  }
  std::optional<Text> home_folder() override { return folder(CSIDL_PROFILE); }
  std::optional<Text> cache_folder() override { return folder(CSIDL_LOCAL_APPDATA); }
  std::optional<Text> program_path() override {
    // Only a success is cached; after a failure the next call asks the system again.
    if (!program_path_) {
      std::wstring buf(MODULE_BUFFER, L'\0');
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), MODULE_BUFFER);
      // A full buffer means the path was cut short.
      if (n == 0 || n >= MODULE_BUFFER) return std::nullopt;
      buf.resize(n);
      program_path_ = std::move(buf);
    }
    return program_path_;
  }
  std::optional<Text> full_path(const Text &path) override {
    std::wstring buf(PATH_CAPACITY, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(PATH_CAPACITY), buf.data(), nullptr);
    // On success `n` leaves out the terminator, so a path that passes has room for it within
    // PATH_CAPACITY.
    if (n == 0 || n >= PATH_CAPACITY) return std::nullopt;
    buf.resize(n);
    return buf;
  }

  std::uint32_t process_id() override { return GetCurrentProcessId(); }
  std::int64_t now_filetime() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                     ft.dwLowDateTime);
  }
  std::uint32_t random_seed() override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
    // Widened to 64 bits so that the shift by 32 below is also defined in a 32-bit build, where
    // the upper half is simply 0.
    auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&counter));
    return GetCurrentProcessId() ^ static_cast<std::uint32_t>(ticks >> 32) ^
           static_cast<std::uint32_t>(ticks) ^ static_cast<std::uint32_t>(address >> 32) ^
           static_cast<std::uint32_t>(address);
  }

  // A result of 0 stands for no usable content, never for a real checksum, so the extraction sees
  // a mismatch and writes the entry anew.
  std::uint32_t file_checksum(const Text &path) override {
    // Sharing everything lets the open succeed beside handles that others already hold for writing
    // or deleting, as long as those share reading.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE) return 0;
    // A file of length zero cannot be mapped, so an empty file ends here with 0.
    Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return 0;
    View view{MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0)};
    if (!view.p) return 0;
    return entry_checksum({static_cast<const unsigned char *>(view.p), size});
  }
  MakeDirectory make_directory(const Text &path) override {
    if (CreateDirectoryW(path.c_str(), nullptr)) return MakeDirectory::created;
    // A plain file of that name also counts as already_exists; the mistake then shows when a file
    // below it cannot be created.
    return GetLastError() == ERROR_ALREADY_EXISTS ? MakeDirectory::already_exists : MakeDirectory::failed;
  }
  std::unique_ptr<OutputFile> create_file(const Text &path, bool) override {
    // Deleting is not shared, so `remove_entry` fails while this handle is open. That is why the
    // extraction destroys the OutputFile before it removes a damaged entry.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32OutputFile>(h);
  }
  // Any later system call may replace this code, so it has to be read straight after the call that
  // failed.
  long last_error() override { return static_cast<long>(GetLastError()); }

  // Symbolic links and junctions are reparse points.
  PathKind path_kind(const Text &path) override {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      // The second error means that a parent folder is missing. Any other failure, such as denied
      // access, becomes `other`, which the extraction refuses for its target folder.
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::missing
                                                                            : PathKind::other;
    }
    // Tested before the folder bit, because a junction carries both and would otherwise pass for a
    // real folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::link;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::folder : PathKind::other;
  }
  bool remove_entry(const Text &path) override {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // An entry that is already gone counts as removed.
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    // A link to a folder is removed as a folder; that never touches what it points to.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str()) != 0;
    return DeleteFileW(path.c_str()) != 0;
  }
  bool folder_is_own(const Text &path) override {
    if (path_kind(path) != PathKind::folder) return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
      return false;
    }
    // `owner` points into the descriptor, so the comparison must come before LocalFree.
    const bool own = owner && owned_by_this_user(owner);
    LocalFree(descriptor);
    return own;
  }

 private:
  std::optional<Text> program_path_;
};

}  // namespace

LauncherEnv &system_env() {
  static Win32Env env;
  return env;
}

}  // namespace veskar::launcher
