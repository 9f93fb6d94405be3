// Unloading the plugin while its workers run, with no mumble_shutdown: no worker may be left running
// code that is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "mumble_api.h"
#include "pipe_client.h"
#include "plugin_library.h"
#include "veskar/version.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veskar::plugin {
namespace {

using Clock = std::chrono::steady_clock;

template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

#ifndef _WIN32
int thread_count() {
  int n = 0;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (const dirent *entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

bool exists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

TEST(Unload, WithoutShutdownStopsAndJoinsTheWorkers) {
  char dir[] = "/tmp/veskar-plugin-unload-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("XDG_RUNTIME_DIR", dir, 1);
  const std::string state_socket = std::string(dir) + "/" + std::string(veskar::wire::STATE_PIPE_NAME);
  const int before = thread_count();

  testing::Library lib;
  ASSERT_TRUE(lib.loaded());
  ASSERT_EQ(lib.get<mumble_init_fn>("mumble_init")(7), MUMBLE_EC_OK);
  // Sanitizer runtimes may add a helper thread of their own with the first thread started.
  const int with_workers = thread_count();
  EXPECT_GE(with_workers, before + 2);
  ASSERT_TRUE(eventually([&] { return exists(state_socket); }));
  {
    // A client that never reads must not hold the unload either.
    testing::PipeClient client;
    ASSERT_TRUE(client.open(PipeKind::state));
    lib.unload();
  }
  EXPECT_EQ(thread_count(), with_workers - 2);
  EXPECT_FALSE(exists(state_socket));
  EXPECT_FALSE(exists(std::string(dir) + "/" + std::string(veskar::wire::COMMAND_PIPE_NAME)));
  rmdir(dir);
}
#else
TEST(Unload, WithoutShutdownKeepsTheCodeMappedForTheWorkers) {
  testing::Library lib;
  ASSERT_TRUE(lib.loaded());
  const auto init = lib.get<mumble_init_fn>("mumble_init");
  const auto get_name = lib.get<mumble_getName_fn>("mumble_getName");
  ASSERT_EQ(init(7), MUMBLE_EC_OK);
  testing::PipeClient client;
  ASSERT_TRUE(client.open(PipeKind::state));
  std::string message;
  ASSERT_TRUE(client.read(message));
  lib.unload();
  // The workers' own reference keeps the module: its code still runs and still serves the pipe.
  EXPECT_EQ(std::string(get_name().data), "Veskar [" VESKAR_VERSION_TEXT "]");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client.read(message));
}
#endif

}  // namespace
}  // namespace veskar::plugin
