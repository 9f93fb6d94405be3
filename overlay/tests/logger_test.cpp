/*
 * Writes through a Logger into a temporary folder and reads the files back. The flag file is
 * looked at on each call, so logging starts and stops without a new Logger.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/logger.h"
#include "test_dirs.h"

namespace veskar::overlay {
namespace {

namespace fs = std::filesystem;

TEST(Logger, WritesOnlyWhileTheDebugFlagExists) {
  test::TempDir dir;
  // A fixed clock makes the stamps predictable, so the whole file can be compared.
  Logger logger(dir.path(), [] { return std::string("12:34:56"); });
  logger.log("before");
  EXPECT_FALSE(fs::exists(logger.log_file()));

  test::write_text(dir.path() / "config" / "debug", "");
  logger.log("plugin pipe connected");
  logger.log_exception("boom");
  EXPECT_EQ(test::read_text(logger.log_file()),
            "[12:34:56] plugin pipe connected\n[12:34:56] UNHANDLED EXCEPTION:\nboom\n");

  fs::remove(dir.path() / "config" / "debug");
  logger.log("after");
  EXPECT_EQ(test::read_text(logger.log_file()).find("after"), std::string::npos);
}

TEST(Logger, RotatesPastTheLimitKeepingOnePreviousFile) {
  test::TempDir dir;
  test::write_text(dir.path() / "config" / "debug", "");
  Logger logger(dir.path());
  const std::string line(1000, 'x');
  for (int i = 0; i < 1200; ++i) logger.log(line);  // about 2.3 limits' worth
  const fs::path previous = logger.log_file().string() + ".1";
  ASSERT_TRUE(fs::exists(previous));
  // A line is about 1012 bytes with its stamp, and the one that crosses the limit is still written
  // whole, hence the allowance.
  EXPECT_LE(fs::file_size(logger.log_file()), Logger::ROTATE_BYTES + 1100);
  // Rotation happens only once the limit is passed.
  EXPECT_GT(fs::file_size(previous), Logger::ROTATE_BYTES);
  EXPECT_FALSE(fs::exists(logger.log_file().string() + ".2"));
  const std::string text = test::read_text(logger.log_file());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[\d\d:\d\d:\d\d\] x+\n)"))) << text.substr(0, 40);
}

}  // namespace
}  // namespace veskar::overlay
