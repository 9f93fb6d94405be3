// Real-system helpers for the deployment tests: a temporary folder, a stand-in Mumble process and a
// file held open the way a loaded plugin is. Used by one test thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "../test_dirs.h"
#include "deploy/deploy_env.h"

namespace veskar::deploy::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end. Others
// may enter it: a test runs its stand-in Mumble as another user.
class TempDir : public overlay::test::TempDir {
 public:
  TempDir() : overlay::test::TempDir(Access::others_may_enter) {}
};

using overlay::test::read_text;
using overlay::test::write_text;

// A process named `exe_name` (the stand-in program copied into `dir`), running until stop() or the
// end of the object. The constructor returns once the process list shows it. `as_uid` (POSIX, only
// for root) runs it as that user instead.
class StandIn {
 public:
  StandIn(const fs::path &dir, const std::string &exe_name, std::optional<unsigned> as_uid = std::nullopt);
  ~StandIn();
  StandIn(const StandIn &) = delete;
  StandIn &operator=(const StandIn &) = delete;
  std::int64_t pid() const { return pid_; }
  void stop();

 private:
  std::string name_;
  std::int64_t pid_ = 0;
  [[maybe_unused]] void *process_ = nullptr;  // Windows: the process handle
};

// Keeps `path` open as Mumble keeps its loaded plugin (Windows sharing modes; on POSIX an open
// descriptor, which blocks nothing).
enum class Sharing {
  read_and_move,  // others may read and rename it, not write it: a loaded plugin
  read,           // others may only read it
  none,           // others may not even read it
};
class HeldFile {
 public:
  HeldFile(const fs::path &path, Sharing sharing);
  ~HeldFile() { release(); }
  HeldFile(const HeldFile &) = delete;
  HeldFile &operator=(const HeldFile &) = delete;
  bool held() const { return held_; }
  // What the holder reads through its open handle.
  std::string read_all();
  void release();

 private:
  bool held_ = false;
  std::intptr_t handle_ = -1;
};

// The probe library loaded from `path` (Windows LoadLibraryW, POSIX dlopen) until the end of the object.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const fs::path &path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary &) = delete;
  LoadedLibrary &operator=(const LoadedLibrary &) = delete;
  bool loaded() const { return handle_ != nullptr; }
  // Calls the library's probe function: 42 while its code is intact.
  int probe() const;
  void unload();

 private:
  void *handle_ = nullptr;
};

// The real system with single services replaced: a test derives from it and overrides what it fakes.
class ForwardingEnv : public DeployEnv {
 public:
  MumbleFolders mumble_folders() override { return real().mumble_folders(); }
  bool is_file(const fs::path &path) override { return real().is_file(path); }
  bool is_dir(const fs::path &path) override { return real().is_dir(path); }
  Result<void> copy_over(const fs::path &from, const fs::path &to) override {
    return real().copy_over(from, to);
  }
  Result<void> move_file(const fs::path &from, const fs::path &to, bool replace) override {
    return real().move_file(from, to, replace);
  }
  Result<void> remove_file(const fs::path &path) override { return real().remove_file(path); }
  Result<void> create_dirs(const fs::path &path) override { return real().create_dirs(path); }
  Result<std::string> read_file(const fs::path &path) override { return real().read_file(path); }
  Result<void> write_file(const fs::path &path, std::string_view bytes, const fs::path &like) override {
    return real().write_file(path, bytes, like);
  }
  std::int64_t find_process(std::string_view name) override { return real().find_process(name); }
  fs::path canonical_path(const fs::path &path) override { return real().canonical_path(path); }

 protected:
  static DeployEnv &real() { return system_env(); }
};

// Sets an environment variable for the life of the object (nullopt: unsets it), then puts back what
// was there.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char *name, std::optional<std::string> value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar &) = delete;
  ScopedEnvVar &operator=(const ScopedEnvVar &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A link at `link` to the folder `target` (POSIX symlink; Windows directory symbolic link). False when
// the system does not make one (Wine 8 reports success and makes nothing).
bool link_folder(const fs::path &target, const fs::path &link);

#ifdef _WIN32
// This user's SID as text ("S-1-5-..."); the DACL of a file as SDDL text ("" when it cannot be read);
// a DACL given as SDDL text set on a file.
std::wstring user_sid();
std::wstring dacl_text(const fs::path &path);
bool set_dacl(const fs::path &path, const std::wstring &sddl);
#endif

// A build-time path (a Unix path) as this platform's programs see it; under Wine "Z:" maps the root.
fs::path build_path(const char *unix_path);
// A process name no other test uses at the same time, with this platform's suffix.
std::string unique_process_name();

}  // namespace veskar::deploy::test
