// The deployment seam on Windows: known folders, kernel32 file calls, final paths, the Toolhelp process
// list with each process's session, and the DACL a rewritten file takes over.
#include <windows.h>
// After windows.h, which they need:
#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "deploy/system_deploy_env.h"
#include "veskar/system_error.h"
#include "veskar/unique_handle.h"
#include "veskar/utf.h"

namespace veskar::deploy {

const char *const PLUGIN_FILE_NAME = "VeskarPlugin.dll";
const char *const REPLACED_FILE_NAME = "VeskarPlugin.replaced.dll";
const char *const MUMBLE_PROCESS_NAME = "mumble.exe";

namespace {

Error failure(DWORD code, const fs::path &path) {
  return {static_cast<std::uint32_t>(code), path_utf8(path) + ": " + system_error_text(code)};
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

// The session this program runs in; processes of other sessions belong to other logons.
DWORD own_session() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return static_cast<DWORD>(-1);
  return session;
}

}  // namespace

bool file_in_use(const Error &error) {
  DWORD code = error.code;
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_USER_MAPPED_FILE;
}

DeployEnv &system_env() {
  static SystemDeployEnv env;
  return env;
}

MumbleFolders SystemDeployEnv::mumble_folders() {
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

bool SystemDeployEnv::is_file(const fs::path &path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool SystemDeployEnv::is_dir(const fs::path &path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::string> SystemDeployEnv::read_file(const fs::path &path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return failure(GetLastError(), path);
  std::string bytes;
  char buffer[65536];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return failure(GetLastError(), path);
    if (n == 0) return bytes;
    bytes.append(buffer, n);
  }
}

Result<void> SystemDeployEnv::write_file(const fs::path &path, std::string_view bytes, const fs::path &like) {
  DWORD access = GENERIC_WRITE | (like.empty() ? 0 : (READ_CONTROL | WRITE_DAC));
  UniqueHandle file(
      CreateFileW(path.c_str(), access, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return failure(GetLastError(), path);
  if (!like.empty()) {
    // The file that takes the other's place gets its DACL before any byte is written: a file the
    // user made private stays private. Inherited entries come from the folder, which both share.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD code = GetNamedSecurityInfoW(like.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, &dacl, nullptr, &sd);
    if (code == ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      bool protect = GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED);
      SECURITY_INFORMATION what =
          DACL_SECURITY_INFORMATION |
          (protect ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
      code = SetSecurityInfo(file.get(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
      LocalFree(sd);
    }
    // A file that vanished meanwhile leaves the folder's rights, which are the profile's own.
    if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) return failure(code, path);
  }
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

Result<void> SystemDeployEnv::copy_over(const fs::path &from, const fs::path &to) {
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return failure(GetLastError(), to);
  return {};
}

Result<void> SystemDeployEnv::move_file(const fs::path &from, const fs::path &to, bool replace) {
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

Result<void> SystemDeployEnv::remove_file(const fs::path &path) {
  if (!DeleteFileW(path.c_str())) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return failure(code, path);
  }
  return {};
}

Result<void> SystemDeployEnv::create_dirs(const fs::path &path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error{static_cast<std::uint32_t>(ec.value()), path_utf8(path) + ": " + ec.message()};
  if (!is_dir(path)) return failure(ERROR_DIRECTORY, path);
  return {};
}

std::int64_t SystemDeployEnv::find_process(std::string_view name) {
  std::wstring wanted = utf8_to_wide(name);
  const DWORD session = own_session();
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  // Unknown counts as running: nothing gets written on a guess.
  if (!snapshot || session == static_cast<DWORD>(-1)) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot.get(), &entry)) return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
  do {
    if (CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), static_cast<int>(wanted.size()), TRUE) ==
        CSTR_EQUAL) {
      // By name and session only, so an elevated Mumble of this logon counts too; a process whose
      // session cannot be told has ended or belongs to another logon.
      DWORD its = 0;
      if (ProcessIdToSessionId(entry.th32ProcessID, &its) && its == session)
        return static_cast<std::int64_t>(entry.th32ProcessID);
    }
    entry.dwSize = sizeof entry;
  } while (Process32NextW(snapshot.get(), &entry));
  return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
}

fs::path SystemDeployEnv::canonical_path(const fs::path &path) {
  // No access asked for: only the name is wanted, and a file Mumble holds opens this way too.
  UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  std::wstring text(buffer.begin(), buffer.end());
  // The final path comes in its long form, "\\?\C:\..." or "\\?\UNC\server\share\...", Mumble's in
  // the ordinary one.
  if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    text = L"\\\\" + text.substr(8);
  } else if (text.rfind(L"\\\\?\\", 0) == 0) {
    text = text.substr(4);
  }
  return fs::path(text);
}

}  // namespace veskar::deploy
