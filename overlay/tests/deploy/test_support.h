// Real-system helpers for the deployment tests: a temporary folder, a stand-in Mumble process and a
// file held open the way a loaded plugin is. Used by one test thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace veskar::deploy::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// A process named `exe_name` (the stand-in program copied into `dir`), running until stop() or the
// end of the object. The constructor returns once the process list shows it.
class StandIn {
 public:
  StandIn(const fs::path &dir, const std::string &exe_name);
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
  ~HeldFile();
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

// A build-time path (a Unix path) as this platform's programs see it; under Wine "Z:" maps the root.
fs::path build_path(const char *unix_path);
// A process name no other test uses at the same time, with this platform's suffix.
std::string unique_process_name();

std::string read_text(const fs::path &path);
void write_text(const fs::path &path, const std::string &text);

}  // namespace veskar::deploy::test
