// The child's handle between the main thread and the control thread: an event during the start waits
// for the child, and the handle is closed once, by whoever lets go of it last.
#include "shared_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace veskar::launcher {
namespace {

using namespace std::chrono_literals;

std::atomic<int> closed{0};
struct CountClose {
  static void close(int) { ++closed; }
};

TEST(SharedChild, AnEventWhileTheChildStartsWaitsForItAndTheLastToLetGoClosesIt) {
  closed = 0;
  SharedChild<int, CountClose> child;
  child.starting();
  auto event = std::async(std::launch::async, [&] { return child.acquire(); });
  EXPECT_EQ(event.wait_for(100ms), std::future_status::timeout) << "no answer before the start's";
  child.publish(42);
  ASSERT_EQ(event.get(), 42);
  child.release();  // the main thread: the child ended
  EXPECT_EQ(closed, 0) << "the control thread still holds it";
  child.release();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(child.acquire(), std::nullopt) << "closed: nothing left to end";
}

TEST(SharedChild, AStartThatGaveNoChildAnswersTheWaitingEventWithNone) {
  SharedChild<int, CountClose> child;
  EXPECT_EQ(child.acquire(), std::nullopt) << "before any start";
  child.starting();
  auto event = std::async(std::launch::async, [&] { return child.acquire(); });
  EXPECT_EQ(event.wait_for(50ms), std::future_status::timeout);
  child.not_started();
  EXPECT_EQ(event.get(), std::nullopt);
}

}  // namespace
}  // namespace veskar::launcher
