// The system services that plugin deployment needs: Mumble's folders, file operations, the process
// list and SHA-1. One implementation per platform (deploy_env_win32.cpp, deploy_env_posix.cpp). Plain
// functions without shared state, callable from any thread. Paths are std::filesystem paths; texts
// that leave this seam (errors, paths for logs and settings) are UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::deploy {

namespace fs = std::filesystem;

// File names and the process name of this platform's Mumble.
extern const char *const kPluginFileName;     // "VeskarPlugin.dll" / "libVeskarPlugin.so"
extern const char *const kReplacedFileName;   // "VeskarPlugin.replaced.dll" / "libVeskarPlugin.replaced.so"
extern const char *const kMumbleProcessName;  // "mumble.exe" / "mumble"

// Mumble's per-user folders as this user's profile has them; an empty path when the profile folder
// itself cannot be found.
struct MumbleFolders {
  fs::path user_dir;                          // Mumble's per-user folder; absent until Mumble first ran
  fs::path plugins_dir;                       // the per-user Plugins folder
  std::vector<fs::path> settings_candidates;  // the settings file's places, in order of preference
};
MumbleFolders mumble_folders();

// UTF-8 text <-> path, independent of the system's narrow code page.
fs::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const fs::path &path);
// The path as Mumble writes it in its settings: UTF-8, forward slashes.
std::string forward_slash_path(const fs::path &path);

// Outcome of a file operation: ok, or the system's error text. `busy` is set when the file is in use
// by another process (Windows: sharing or lock violation, access denied; POSIX: ETXTBSY, EBUSY).
struct FileResult {
  bool ok = true;
  bool busy = false;
  std::string error;
  explicit operator bool() const { return ok; }
};

bool is_file(const fs::path &path);
bool is_dir(const fs::path &path);
// Copies `from` over `to` (replacing it). On POSIX the copy is written beside `to` and renamed over
// it, so a process that has the old file mapped keeps its pages.
FileResult copy_over(const fs::path &from, const fs::path &to);
// Moves a file; with `replace` an existing `to` is replaced, otherwise that fails.
FileResult move_file(const fs::path &from, const fs::path &to, bool replace);
FileResult remove_file(const fs::path &path);
FileResult create_dirs(const fs::path &path);  // an existing folder is fine
// Byte-for-byte comparison; false when either cannot be read.
bool same_content(const fs::path &a, const fs::path &b);
FileResult read_file(const fs::path &path, std::string &bytes);
// Writes a new file (replacing one there) and flushes it to disk before returning.
FileResult write_file(const fs::path &path, std::string_view bytes);

// The process id of a running process of that name (compared without regard to case on Windows);
// 0 when there is none; -1 when the process list cannot be read.
std::int64_t find_process(std::string_view name);

// Lower-case hex SHA-1 of the bytes (Windows CNG, OpenSSL's libcrypto on POSIX).
std::string sha1_hex(std::string_view bytes);

}  // namespace veskar::deploy
