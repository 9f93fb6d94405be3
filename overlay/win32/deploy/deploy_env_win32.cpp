// The deployment seam on Windows: known folders, kernel32 file calls, the Toolhelp process list.
#include <windows.h>
// After windows.h, which they need:
#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>

#include "deploy/deploy_env.h"
#include "veskar/utf.h"

namespace veskar::deploy {

const char *const kPluginFileName = "VeskarPlugin.dll";
const char *const kReplacedFileName = "VeskarPlugin.replaced.dll";
const char *const kMumbleProcessName = "mumble.exe";

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

std::string error_text(DWORD code) {
  wchar_t *buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) {
    text = wide_to_utf8(std::wstring_view(buffer, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  return text + " (error " + std::to_string(code) + ")";
}

FileResult failure(DWORD code, const fs::path &path) {
  FileResult r;
  r.ok = false;
  r.busy = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
           code == ERROR_USER_MAPPED_FILE;
  r.error = path_to_utf8(path) + ": " + error_text(code);
  return r;
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  fs::path result;
  if (SUCCEEDED(hr) && raw) result = fs::path(std::wstring(raw));
  CoTaskMemFree(raw);
  return result;
}

DWORD attributes(const fs::path &path) {
  return GetFileAttributesW(path.c_str());
}

}  // namespace

MumbleFolders mumble_folders() {
  MumbleFolders folders;
  fs::path roaming = known_folder(FOLDERID_RoamingAppData);
  fs::path local = known_folder(FOLDERID_LocalAppData);
  if (!roaming.empty()) {
    folders.user_dir = roaming / L"Mumble" / L"Mumble";
    folders.plugins_dir = folders.user_dir / L"Plugins";
  }
  // Mumble 1.5 keeps its settings under the local profile; older installs left them in the roaming one.
  if (!local.empty())
    folders.settings_candidates.push_back(local / L"Mumble" / L"Mumble" / L"mumble_settings.json");
  if (!roaming.empty()) folders.settings_candidates.push_back(folders.user_dir / L"mumble_settings.json");
  return folders;
}

bool is_file(const fs::path &path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_dir(const fs::path &path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

FileResult read_file(const fs::path &path, std::string &bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failure(GetLastError(), path);
  bytes.clear();
  char buffer[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return failure(GetLastError(), path);
    if (n == 0) return {};
    bytes.append(buffer, n);
  }
}

FileResult write_file(const fs::path &path, std::string_view bytes) {
  Handle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failure(GetLastError(), path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) return failure(GetLastError(), path);
    done += n;
  }
  if (!FlushFileBuffers(file.get())) return failure(GetLastError(), path);
  return {};
}

FileResult copy_over(const fs::path &from, const fs::path &to) {
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return failure(GetLastError(), to);
  return {};
}

FileResult move_file(const fs::path &from, const fs::path &to, bool replace) {
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  // A reader of the replaced file (a virus scanner, an editor) holds it for a moment: try a few times.
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return {};
    DWORD code = GetLastError();
    bool transient = replace && (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED);
    if (!transient || attempt == 5) return failure(code, to);
    Sleep(50);
  }
}

FileResult remove_file(const fs::path &path) {
  if (!DeleteFileW(path.c_str())) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return failure(code, path);
  }
  return {};
}

FileResult create_dirs(const fs::path &path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return {false, false, path_to_utf8(path) + ": " + ec.message()};
  if (!is_dir(path)) return failure(ERROR_DIRECTORY, path);
  return {};
}

bool same_content(const fs::path &a, const fs::path &b) {
  std::string x, y;
  return read_file(a, x) && read_file(b, y) && x == y;
}

std::int64_t find_process(std::string_view name) {
  std::wstring wanted = utf8_to_wide(name);
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  // Unknown counts as running: nothing gets written on a guess.
  if (!snapshot.valid()) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot.get(), &entry)) return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
  do {
    if (CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), static_cast<int>(wanted.size()), TRUE) ==
        CSTR_EQUAL) {
      return static_cast<std::int64_t>(entry.th32ProcessID);
    }
    entry.dwSize = sizeof entry;
  } while (Process32NextW(snapshot.get(), &entry));
  return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
}

}  // namespace veskar::deploy
