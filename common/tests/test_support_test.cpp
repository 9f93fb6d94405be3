// The tests' private runtime folder goes with the process that made it, whatever was left inside it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "veskar/test_support.h"

namespace {

TEST(PrivateRuntimeDir, RemovedWhenTheProcessThatMadeItEnds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    if (!veskar::testing::make_private_runtime_dir()) _exit(3);
    const std::string dir = std::getenv("XDG_RUNTIME_DIR");
    // What a suite leaves there: socket files, lock files, folders.
    std::filesystem::create_directory(dir + "/sub");
    std::ofstream(dir + "/sub/VeskarCmd") << "x";
    // A child of that process that ends first must not take the folder from it.
    const pid_t grandchild = fork();
    if (grandchild == 0) std::exit(0);
    waitpid(grandchild, nullptr, 0);
    const bool kept = std::filesystem::exists(dir + "/sub/VeskarCmd");
    const std::string line = dir + (kept ? " kept\n" : " lost\n");
    if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
    std::exit(0);  // a normal end, as a test program's
  }
  close(fds[1]);
  std::string line;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(line.rfind("/tmp/veskar-test-", 0), 0u) << line;
  const std::string dir = line.substr(0, line.find(' '));
  EXPECT_NE(line.find(" kept"), std::string::npos) << "a child's end removed its parent's folder";
  EXPECT_FALSE(std::filesystem::exists(dir)) << dir << " left behind";
}

}  // namespace
#endif
