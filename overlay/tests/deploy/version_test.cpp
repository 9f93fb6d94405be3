/*
 * Runs older() over a table of version pairs and names the failing pair in the message.
 */
#include "deploy/version.h"

#include <gtest/gtest.h>

namespace veskar::deploy {
namespace {

TEST(Older, ComparesDottedNumbersAndTreatsGarbageAsOlder) {
  struct Case {
    const char *version;
    const char *than;
    bool older;
  };
  // Parts compare as numbers, so 2.10.0 is newer than 2.9.9, and absent parts count as zero, so
  // 2.2 equals 2.2.0. Empty parts, letters, a leading space, a trailing dot and a number too big
  // for 64 bits all make the version garbage.
  const Case cases[] = {
      {"2.1.9", "2.2.0", true},   {"2.2.0", "2.2.0", false},
      {"2.2.1", "2.2.0", false},  {"2.10.0", "2.9.9", false},
      {"2.9", "2.10", true},      {"2.2", "2.2.0", false},
      {"2.1", "2.1.1", true},     {"2.2.0.1", "2.2.0", false},
      {"10.0.0", "9.9.9", false}, {"", "2.2.0", true},
      {"2.x", "2.2.0", true},     {"2..1", "2.2.0", true},
      {"v2.2.0", "2.2.0", true},  {" 2.2.0", "2.2.0", true},
      {"2.2.0.", "2.2.0", true},  {"99999999999999999999999", "2.2.0", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(older(c.version, c.than), c.older) << c.version << " vs " << c.than;
  }
}

}  // namespace
}  // namespace veskar::deploy
