// Small helpers shared by the test suites of several components. Header-only; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#endif

namespace veskar::testing {

// Polls `condition` every 10 ms until it holds (true) or `timeout` passes (false).
inline bool eventually(const std::function<bool()> &condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

#ifndef _WIN32
namespace detail {
// The folder of make_private_runtime_dir and the process that made it. Removed at the normal end of
// that process only: a forked child that exits must not take it from its parent.
struct PrivateRuntimeDir {
  std::string path;
  pid_t owner = 0;
};
inline PrivateRuntimeDir &private_runtime_dir() {
  static PrivateRuntimeDir dir;
  return dir;
}
inline void remove_private_runtime_dir() {
  const PrivateRuntimeDir &dir = private_runtime_dir();
  if (dir.path.empty() || dir.owner != getpid()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir.path, ignored);
}
}  // namespace detail
#endif

// Points XDG_RUNTIME_DIR at a fresh 0700 folder, once per process, so that tests running in parallel
// never share the pipes' sockets or lock files; the folder goes when the process ends normally. Always
// true on Windows, where names live in the prefix.
inline bool make_private_runtime_dir() {
#ifndef _WIN32
  static const bool made = [] {
    char tmpl[] = "/tmp/veskar-test-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) return false;
    detail::private_runtime_dir() = {dir, getpid()};
    std::atexit(detail::remove_private_runtime_dir);
    if (chmod(dir, 0700) != 0) return false;
    return setenv("XDG_RUNTIME_DIR", dir, 1) == 0;
  }();
  return made;
#else
  return true;
#endif
}

}  // namespace veskar::testing
