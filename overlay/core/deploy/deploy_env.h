// The system services that plugin deployment needs: Mumble's folders, file operations, canonical
// paths and the process list, behind one interface (DeployEnv) so the deployment's decisions can run
// against a fake. The real one per platform (deploy_env_win32.cpp, deploy_env_posix.cpp) keeps no
// state and may be called from any thread. Paths are std::filesystem paths; texts that leave this seam
// (errors, paths for logs and settings) are UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/result.h"

namespace veskar::deploy {

namespace fs = std::filesystem;

// File names and the process name of this platform's Mumble.
extern const char *const PLUGIN_FILE_NAME;     // "VeskarPlugin.dll" / "libVeskarPlugin.so"
extern const char *const REPLACED_FILE_NAME;   // "VeskarPlugin.replaced.dll" / "libVeskarPlugin.replaced.so"
extern const char *const MUMBLE_PROCESS_NAME;  // "mumble.exe" / "mumble"

// Mumble's per-user folders as this user's profile has them; an empty path when the profile folder
// itself cannot be found.
struct MumbleFolders {
  fs::path user_dir;                          // Mumble's per-user folder; absent until Mumble first ran
  fs::path plugins_dir;                       // the per-user Plugins folder
  std::vector<fs::path> settings_candidates;  // the settings file's places; Mumble uses the first that exists
};

// The path as Mumble writes it in its settings: UTF-8, forward slashes.
std::string forward_slash_path(const fs::path &path);

// Lower-case hex SHA-1 of the bytes (Windows CNG, OpenSSL's libcrypto on POSIX); empty on failure.
std::string sha1_hex(std::string_view bytes);

// File operations fail with the system's code and a text that names the path. True when that code
// says the file is in use by another process (Windows: sharing or lock violation, access denied, a
// mapped file; POSIX: ETXTBSY, EBUSY).
bool file_in_use(const Error &error);

class DeployEnv {
 public:
  virtual ~DeployEnv() = default;

  virtual MumbleFolders mumble_folders() = 0;

  virtual bool is_file(const fs::path &path) = 0;
  virtual bool is_dir(const fs::path &path) = 0;
  // Copies `from` over `to` (replacing it). On POSIX the copy is written beside `to` (name +
  // ".veskar-copy") and renamed over it, so a process that has the old file mapped keeps its pages.
  virtual Result<void> copy_over(const fs::path &from, const fs::path &to) = 0;
  // Moves a file; with `replace` an existing `to` is replaced, otherwise that fails.
  virtual Result<void> move_file(const fs::path &from, const fs::path &to, bool replace) = 0;
  // A missing file counts as removed.
  virtual Result<void> remove_file(const fs::path &path) = 0;
  virtual Result<void> create_dirs(const fs::path &path) = 0;  // an existing folder is fine
  virtual Result<std::string> read_file(const fs::path &path) = 0;
  // Writes a new file (replacing one there) and flushes it to disk before returning. With `like`
  // (an existing file), the new file gets that file's access rights, and its owner where the system
  // lets us: it is about to take that file's place (POSIX: mode and owner; Windows: its DACL).
  virtual Result<void> write_file(const fs::path &path, std::string_view bytes,
                                  const fs::path &like = {}) = 0;

  // The process id of a running process of that name that belongs to this user (POSIX: its real
  // uid is ours; Windows: it runs in our session), compared without regard to case on Windows; 0 when
  // there is none; -1 when the process list cannot be read.
  virtual std::int64_t find_process(std::string_view name) = 0;

  // The path with every link resolved, as Mumble names the file it loads (POSIX: realpath; Windows:
  // the final path of the file, which also resolves junctions, short names and letter case). Empty
  // when the path does not lead to an existing file or folder.
  virtual fs::path canonical_path(const fs::path &path) = 0;

  // Byte-for-byte comparison; false when either cannot be read.
  bool same_content(const fs::path &a, const fs::path &b) {
    Result<std::string> x = read_file(a);
    if (!x) return false;
    Result<std::string> y = read_file(b);
    return y && *x == *y;
  }
};

// The real system; one instance for the process.
DeployEnv &system_env();

}  // namespace veskar::deploy
