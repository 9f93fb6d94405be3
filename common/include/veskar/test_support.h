// Small helpers shared by the test suites of several components. Header-only; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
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

// Points XDG_RUNTIME_DIR at a fresh 0700 folder, once per process, so that tests running in parallel
// never share the pipes' sockets or lock files. Always true on Windows, where names live in the prefix.
inline bool make_private_runtime_dir() {
#ifndef _WIN32
  static const bool made = [] {
    char tmpl[] = "/tmp/veskar-test-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir || chmod(dir, 0700) != 0) return false;
    return setenv("XDG_RUNTIME_DIR", dir, 1) == 0;
  }();
  return made;
#else
  return true;
#endif
}

}  // namespace veskar::testing
