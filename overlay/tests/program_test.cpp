// The built program as the launcher starts it: one instance only, and an end when the launcher is gone.
#include <gtest/gtest.h>

#include "child_process.h"
#include "link_fixture.h"

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_private_runtime_dir();
    test::write_text(dir_.path() / "config" / "debug", "");
    env_["VESKAR_INSTALL_DIR"] = dir_.path().string();
    if (auto runtime = std::getenv("XDG_RUNTIME_DIR")) env_["XDG_RUNTIME_DIR"] = runtime;
#ifndef _WIN32
    // The plugin deployment looks for Mumble's folders: give it a home of its own.
    env_["HOME"] = (dir_.path() / "home").string();
    env_["XDG_DATA_HOME"] = (dir_.path() / "home" / "data").string();
    env_["XDG_CONFIG_HOME"] = (dir_.path() / "home" / "config").string();
#endif
  }

  // The program has taken its instance guard and started its reader once it logs about the pipe.
  bool started() {
    return test::eventually(
        [&] {
          return test::read_text(dir_.path() / "logs" / "debug.log").find("plugin pipe") != std::string::npos;
        },
        20s);
  }

  test::TempDir dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(Program, ASecondStartEndsWithZeroAndBringsTheRunningOneIntoView) {
  auto first = test::ChildProcess::start(VESKAR_PROGRAM, {}, env_);
  ASSERT_TRUE(first);
  ASSERT_TRUE(started());
  auto second = test::ChildProcess::start(VESKAR_PROGRAM, {}, env_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(15s), 0);
  EXPECT_FALSE(first->wait(0ms)) << "the first instance keeps running";
  // The second start is not lost: the running overlay hears it and comes into view.
  EXPECT_TRUE(test::eventually(
      [&] {
        return test::read_text(dir_.path() / "logs" / "debug.log").find("another start: bringing") !=
               std::string::npos;
      },
      10s));
}

TEST_F(Program, AKilledLauncherEndsTheApplicationWithOneAfterTheGrace) {
  auto launcher = test::ChildProcess::start(VESKAR_SLEEPER, {}, {});
  ASSERT_TRUE(launcher);
  env_["PAKLET_ONEFILE_PARENT"] = std::to_string(launcher->pid());
  auto app = test::ChildProcess::start(VESKAR_PROGRAM, {}, env_);
  ASSERT_TRUE(app);
  ASSERT_TRUE(started());
  EXPECT_FALSE(app->wait(1500ms)) << "a running launcher keeps the application";

  launcher->kill();
  ASSERT_TRUE(launcher->wait(10s));  // reaped, so the id no longer names a process
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_FALSE(app->wait(4s)) << "the application gives its loop the grace first";
  EXPECT_EQ(app->wait(15s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 20s);
  EXPECT_NE(test::read_text(dir_.path() / "logs" / "debug.log").find("is gone; quitting"), std::string::npos);
}

TEST_F(Program, ALauncherIdThatIsNotAllDigitsStartsNoWatch) {
  env_["PAKLET_ONEFILE_PARENT"] = "12x";
  auto app = test::ChildProcess::start(VESKAR_PROGRAM, {}, env_);
  ASSERT_TRUE(app);
  ASSERT_TRUE(started());
  EXPECT_FALSE(app->wait(2500ms));
}

}  // namespace
}  // namespace veskar::overlay
