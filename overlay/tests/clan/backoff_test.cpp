/*
 * Pins down how Backoff spaces its delays, using random sources with fixed answers so that each
 * delay is known exactly. A source receives a bound and returns a draw; the tests ask for delays
 * in a row and compare them. They cover the growth and its cap, draws outside the bound, and which
 * connection length resets the growth.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/clan/backoff.h"

namespace veskar::overlay::clan {
namespace {

using std::chrono::milliseconds;

TEST(ClanLinkBackoff, DelaysGrowFromOneToSixtySecondsWithinTheirJitter) {
  // The random source answers its bound (the longest wait) or 0 (the shortest): the two edges.
  for (const bool longest : {true, false}) {
    std::vector<std::int64_t> bounds;
    Backoff backoff([&](std::int64_t bound) {
      bounds.push_back(bound);
      return longest ? bound : 0;
    });
    std::vector<milliseconds> delays;
    for (int i = 0; i < 9; ++i) delays.push_back(backoff.next_delay());
    if (longest) {
      // A full draw doubles the wait from 1 s to 32 s; the next doubling, 64 s, is held at 60 s.
      const std::vector<milliseconds> expected{milliseconds(1000),  milliseconds(2000),  milliseconds(4000),
                                               milliseconds(8000),  milliseconds(16000), milliseconds(32000),
                                               milliseconds(60000), milliseconds(60000), milliseconds(60000)};
      EXPECT_EQ(delays, expected);
    } else {
      for (const auto d : delays) EXPECT_EQ(d, milliseconds(1000));
    }
  }
}

TEST(ClanLinkBackoff, AnOutOfRangeDrawIsClamped) {
  Backoff wild([](std::int64_t bound) { return bound * 10 + 5; });
  for (int i = 0; i < 10; ++i) EXPECT_LE(wild.next_delay(), Backoff::MAX);
  Backoff negative([](std::int64_t) { return -7; });
  EXPECT_EQ(negative.next_delay(), Backoff::MIN);
  EXPECT_EQ(negative.next_delay(), Backoff::MIN);
}

TEST(ClanLinkBackoff, OnlyAHealthyConnectionStartsAgainAtOneSecond) {
  Backoff backoff([](std::int64_t bound) { return bound; });
  for (int i = 0; i < 5; ++i) backoff.next_delay();
  backoff.connection_ended(Backoff::HEALTHY - milliseconds(1));  // dropped at once: keep backing off
  // The five delays above were 1, 2, 4, 8 and 16 s, so 32 s shows that a connection 1 ms short of
  // HEALTHY did not reset the growth.
  EXPECT_EQ(backoff.next_delay(), milliseconds(32000));
  backoff.connection_ended(Backoff::HEALTHY);
  EXPECT_EQ(backoff.next_delay(), milliseconds(1000));
  EXPECT_EQ(backoff.next_delay(), milliseconds(2000));
}

}  // namespace
}  // namespace veskar::overlay::clan
