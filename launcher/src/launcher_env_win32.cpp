// Win32 side of the launcher's seam: the environment block, GetTempPathW, SHGetFolderPathW,
// GetModuleFileNameW, GetFullPathNameW, and files through CreateFileW and read-only mappings.
#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include "checksum.h"
#include "launcher_env.h"
#include "veskar/unique_handle.h"

namespace veskar::launcher {
namespace {

constexpr DWORD kValueBuffer = 32768;
constexpr DWORD kModuleBuffer = 4097;

using Handle = veskar::UniqueHandle;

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

std::wstring widen_name(std::string_view name) {
  return std::wstring(name.begin(), name.end());
}

std::optional<Text> folder(int csidl) {
  wchar_t buf[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf))) return std::nullopt;
  return Text(buf);
}

class Win32Env final : public LauncherEnv {
 public:
  std::optional<Text> env_get(std::string_view name) override {
    std::wstring value(kValueBuffer, L'\0');
    DWORD n = GetEnvironmentVariableW(widen_name(name).c_str(), value.data(), kValueBuffer);
    if (n == 0 || n >= kValueBuffer) return std::nullopt;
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
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return Text(buf, n);
  }
  std::optional<Text> home_folder() override { return folder(CSIDL_PROFILE); }
  std::optional<Text> cache_folder() override { return folder(CSIDL_LOCAL_APPDATA); }
  std::optional<Text> program_path() override {
    if (!program_path_) {
      std::wstring buf(kModuleBuffer, L'\0');
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), kModuleBuffer);
      // A full buffer means the path was cut short.
      if (n == 0 || n >= kModuleBuffer) return std::nullopt;
      buf.resize(n);
      program_path_ = std::move(buf);
    }
    return program_path_;
  }
  std::optional<Text> full_path(const Text &path) override {
    std::wstring buf(kPathCapacity, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(kPathCapacity), buf.data(), nullptr);
    if (n == 0 || n >= kPathCapacity) return std::nullopt;
    buf.resize(n);
    return buf;
  }

  std::uint32_t process_id() override { return GetCurrentProcessId(); }
  std::int64_t now_filetime() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                     ft.dwLowDateTime);
  }
  std::uint32_t random_seed() override {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
    auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&counter));
    return GetCurrentProcessId() ^ static_cast<std::uint32_t>(ticks >> 32) ^
           static_cast<std::uint32_t>(ticks) ^ static_cast<std::uint32_t>(address >> 32) ^
           static_cast<std::uint32_t>(address);
  }

  std::uint32_t file_checksum(const Text &path) override {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE) return 0;
    Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return 0;
    View view{MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0)};
    if (!view.p) return 0;
    return entry_checksum({static_cast<const unsigned char *>(view.p), size});
  }
  MakeDirectory make_directory(const Text &path) override {
    if (CreateDirectoryW(path.c_str(), nullptr)) return MakeDirectory::created;
    return GetLastError() == ERROR_ALREADY_EXISTS ? MakeDirectory::already_exists : MakeDirectory::failed;
  }
  std::unique_ptr<OutputFile> create_file(const Text &path, bool) override {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32OutputFile>(h);
  }
  long last_error() override { return static_cast<long>(GetLastError()); }

 private:
  std::optional<Text> program_path_;
};

}  // namespace

LauncherEnv &system_env() {
  static Win32Env env;
  return env;
}

}  // namespace veskar::launcher
