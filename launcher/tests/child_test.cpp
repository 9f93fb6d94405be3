// The Windows console control handler, delivered directly (no console exists to raise an event
// under test) while a real child runs; the POSIX build covers the same path with real signals in the
// end-to-end tests.
#ifdef _WIN32
#include "child_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "child.h"
#include "test_support.h"

namespace veskar::launcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Text child_path() {
  // A build path that starts with '/' comes from a POSIX host, whose root Wine shows as drive Z.
  // For example, /b/child.exe becomes Z:\b\child.exe.
  std::string p = VESKAR_TEST_CHILD;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char &c : p) {
    if (c == '/') c = '\\';
  }
  return Text(p.begin(), p.end());
}

bool wait_for(const fs::path &p, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!fs::exists(p)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ConsoleControl : public ::testing::Test {
 protected:
  // Variables are set before the launch because the child inherits them. Waiting for the report
  // ensures that a child is really running when a test calls the handler.
  void start(const wchar_t *sleep_ms, bool hold) {
    report_ = dir_.path() / "report.json";
    SetEnvironmentVariableW(L"VESKAR_TEST_REPORT", report_.wstring().c_str());
    SetEnvironmentVariableW(L"VESKAR_TEST_EXIT", L"5");
    SetEnvironmentVariableW(L"VESKAR_TEST_SLEEP_MS", sleep_ms);
    // A null value deletes the variable, so no hold from an earlier test in this process stays
    // behind.
    SetEnvironmentVariableW(L"VESKAR_TEST_HOLD", hold ? L"1" : nullptr);
    // run_child blocks until the child ends, so it needs its own thread while the test thread
    // plays the console's.
    exit_code_ = std::async(std::launch::async, [] { return run_child(child_path()); });
    ASSERT_TRUE(wait_for(report_, std::chrono::seconds(60)));
  }
  void TearDown() override {
    for (const wchar_t *v :
         {L"VESKAR_TEST_REPORT", L"VESKAR_TEST_EXIT", L"VESKAR_TEST_SLEEP_MS", L"VESKAR_TEST_HOLD"}) {
      SetEnvironmentVariableW(v, nullptr);
    }
    // Lets go a child that is still held. The future from std::async blocks in its destructor
    // until run_child returns, so a held child would hang the fixture.
    std::ofstream(fs::path(report_) += ".release") << "go";
  }

  testing::ScratchDir dir_;
  fs::path report_;
  std::future<int> exit_code_;
};

TEST_F(ConsoleControl, ChildThatEndsInTimeIsNotTerminated) {
  start(L"1000", false);
  EXPECT_FALSE(console_control_handler(CTRL_CLOSE_EVENT));
  // Checked right after the handler returns: it must have waited out the child's one second of
  // sleep.
  EXPECT_TRUE(fs::exists(fs::path(report_) += ".done"));
  ASSERT_EQ(exit_code_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(exit_code_.get(), 5);
}

TEST_F(ConsoleControl, ChildThatOutstaysFiveSecondsIsTerminatedWithZero) {
  start(L"0", true);
  auto begin = Clock::now();
  EXPECT_FALSE(console_control_handler(CTRL_C_EVENT));
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(30));
  ASSERT_EQ(exit_code_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The child would exit with 5 by itself, so 0 can only come from the termination.
  EXPECT_EQ(exit_code_.get(), 0);
  EXPECT_FALSE(fs::exists(fs::path(report_) += ".done"));
  // Once the child has gone, another event finds nothing to wait for.
  EXPECT_FALSE(console_control_handler(CTRL_BREAK_EVENT));
}

TEST_F(ConsoleControl, OtherEventsAreIgnored) {
  start(L"0", true);
  EXPECT_FALSE(console_control_handler(7));
  // Still running after 300 ms means that the event did not touch the child. The release below
  // then lets it end with its own code, 5.
  EXPECT_EQ(exit_code_.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  std::ofstream(fs::path(report_) += ".release") << "go";
  ASSERT_EQ(exit_code_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(exit_code_.get(), 5);
}

}  // namespace
}  // namespace veskar::launcher
#endif
