/*
 * Checks how build_command_line joins arguments into the single string that a Windows program
 * splits again. A table fixes the exact quoting, a second test fixes the length limit, and on
 * Windows the system's own splitter has to recover the original list. The first two tests need no
 * Windows call, so they run in every build.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace veskar::launcher {
namespace {

using testing::P;

TEST(CommandLine, QuotesOnlyWhatTheSplitterWouldBreak) {
  struct Case {
    std::vector<const char *> args;
    const char *expected;
  };
  const Case cases[] = {
      {{"C:\\apps\\l.exe"}, "C:\\apps\\l.exe"},
      {{"C:\\my apps\\l.exe"}, "\"C:\\my apps\\l.exe\""},
      {{"x", "a b"}, "x \"a b\""},
      {{"x", "C:\\my dir\\"}, "x \"C:\\my dir\\\\\""},
      {{"x", "a\"b"}, "x \"a\\\"b\""},
      {{"x", "a\\\\\"b"}, "x \"a\\\\\\\\\\\"b\""},
      {{"x", "a\\\\b\\"}, "x a\\\\b\\"},
      {{"x", "tab\there"}, "x \"tab\there\""},
      {{"x", "nl\nvt\v"}, "x \"nl\nvt\v\""},
      {{"x", "", "y"}, "x \"\" y"},
  };
  for (const Case &c : cases) {
    std::vector<Text> args;
    for (const char *a : c.args) args.push_back(testing::widen_raw(a));
    auto line = build_command_line(args);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, testing::widen_raw(c.expected)) << c.expected;
  }
}

TEST(CommandLine, RefusesALineOverTheCapacity) {
  std::vector<Text> args{Text(10, 'a'), Text(10, 'b')};
  EXPECT_TRUE(build_command_line(args, 22));  // 21 characters and the terminator
  EXPECT_FALSE(build_command_line(args, 21));
  // The text alone fills the default capacity, which leaves no room for the terminator.
  EXPECT_FALSE(build_command_line({Text(COMMAND_LINE_CAPACITY, 'a')}));
}

#ifdef _WIN32
// The system's own splitter must give back exactly what went in, argument 0 included.
TEST(CommandLine, RoundTripsThroughCommandLineToArgvW) {
  const std::vector<std::wstring> hard = {
      L"C:\\Program Files\\Veskar\\launcher.exe",
      L"plain",
      L"with space",
      L"tab\tinside",
      L"\"quoted\"",
      L"say \"hi\" now",
      L"C:\\my dir\\",
      L"trailing\\\\\\",
      L"inner\\\\\"quote",
      L"back\\slash\\only",
      L"",
      L"\\\\server\\share\\",
      L"  ",
      L"ends with quote\"",
  };
  auto line = build_command_line(hard);
  ASSERT_TRUE(line);
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(line->c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  // The strings are copied first, because LocalFree releases the array and its strings together.
  std::vector<std::wstring> back(argv, argv + argc);
  LocalFree(argv);
  EXPECT_EQ(back, hard) << std::string(line->begin(), line->end());
}
#endif

}  // namespace
}  // namespace veskar::launcher
