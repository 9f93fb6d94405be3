// The command sender's batching and its failure path, with the pipe opener replaced by the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/plugin_commands.h"
#include "link_fixture.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  Mutex mutex;
  std::vector<std::vector<std::string>> batches GUARDED_BY(mutex);  // one entry per opened pipe
  std::atomic<int> opens{0};
  std::atomic<int> refuse{0};  // refuse this many opens first
};

class RecordingPipe : public CommandPipe {
 public:
  explicit RecordingPipe(Recorder &r) : r_(r) {
    MutexLock lock(r_.mutex);
    r_.batches.emplace_back();
  }
  Result<void> write_message(std::string_view text) override {
    MutexLock lock(r_.mutex);
    r_.batches.back().emplace_back(text);
    return {};
  }

 private:
  Recorder &r_;
};

PluginCommands::Opener opener_for(Recorder &r) {
  return [&r]() -> Result<std::unique_ptr<CommandPipe>> {
    ++r.opens;
    if (r.refuse > 0) {
      --r.refuse;
      return Error{0, "busy"};
    }
    return std::unique_ptr<CommandPipe>(std::make_unique<RecordingPipe>(r));
  };
}

TEST(PluginCommands, OneMessagePerCommandAndOnlyTheLatestValuePerPair) {
  EXPECT_EQ(PluginCommands::format("mute", 12, 1), "mute 12 1");
  EXPECT_EQ(PluginCommands::format("vol", 4294967295u, -30), "vol 4294967295 -30");

  Recorder r;
  r.refuse = 5;  // the pipe is busy while the requests come in
  PluginCommands commands(opener_for(r));
  for (int db = 1; db <= 9; ++db) commands.send("vol", 8, db);
  commands.send("mute", 8, 1);
  commands.send("vol", 9, -3);
  ASSERT_TRUE(test::eventually([&] {
    MutexLock lock(r.mutex);
    return !r.batches.empty() && r.batches[0].size() == 3;
  }));
  MutexLock lock(r.mutex);
  EXPECT_EQ(r.batches[0], (std::vector<std::string>{"mute 8 1", "vol 8 9", "vol 9 -3"}));
}

TEST(PluginCommands, CommandsSentUnderAHoldTravelInOneBatch) {
  Recorder r;  // the pipe opens at once, so without the hold the first command would leave alone
  PluginCommands commands(opener_for(r));
  {
    PluginCommands::Hold together(commands);
    commands.send("mute", 8, 1);
    std::this_thread::sleep_for(50ms);  // room for the sender to take a batch, were it allowed to
    commands.send("vol", 8, -6);
  }
  ASSERT_TRUE(test::eventually([&] {
    MutexLock lock(r.mutex);
    return !r.batches.empty() && r.batches[0].size() == 2;
  }));
  MutexLock lock(r.mutex);
  EXPECT_EQ(r.batches.size(), 1u);
  EXPECT_EQ(r.batches[0], (std::vector<std::string>{"mute 8 1", "vol 8 -6"}));
}

TEST(PluginCommands, ABatchThatFindsNoPipeIsDroppedAndLogged) {
  test::TempDir dir;
  test::write_text(dir.path() / "config" / "debug", "");
  Logger logger(dir.path());
  set_global_logger(&logger);
  Recorder r;
  r.refuse = PluginCommands::OPEN_ATTEMPTS;
  {
    PluginCommands commands(opener_for(r));
    commands.send("mute", 3, 1);
    ASSERT_TRUE(test::eventually([&] {
      return test::read_text(logger.log_file()).find("plugin command pipe: busy") != std::string::npos;
    }));
    EXPECT_EQ(r.opens, PluginCommands::OPEN_ATTEMPTS);
    commands.send("mute", 4, 0);  // a later request starts a new batch
    ASSERT_TRUE(test::eventually([&] {
      MutexLock lock(r.mutex);
      return r.batches.size() == 1 && r.batches[0].size() == 1;
    }));
    MutexLock lock(r.mutex);
    EXPECT_EQ(r.batches[0], std::vector<std::string>{"mute 4 0"}) << "the lost batch is not sent later";
  }
  set_global_logger(nullptr);
  EXPECT_NE(test::read_text(logger.log_file()).find("plugin command: mute 4 0"), std::string::npos);
}

}  // namespace
}  // namespace veskar::overlay
