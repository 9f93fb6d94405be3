/*
 * Checks the failure texts of the platform built for: on Windows the system's message with its
 * code, elsewhere strerror, and on both the last error's code and text and the form of an HRESULT.
 * The Windows half also checks which processes count as the current user's.
 */
#include "veskar/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "veskar/pipe_client.h"
#endif

namespace veskar {
namespace {

#ifdef _WIN32
TEST(SystemError, WindowsTextIsTheSystemsMessageWithItsCode) {
  const std::string text = system_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_NE(text.find("(error 2)"), std::string::npos) << text;
  // Longer than the number's part alone, so some message stands before it, in whatever language
  // the system speaks.
  EXPECT_GT(text.size(), std::string(" (error 2)").size()) << text;
  EXPECT_NE(text.back(), '\n');
  // A code the system has no message for keeps its number.
  EXPECT_EQ(system_error_text(0x2345fedcu), "error " + std::to_string(0x2345fedcu));
  SetLastError(ERROR_ACCESS_DENIED);
  const Error e = last_error();
  EXPECT_EQ(e.code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(e.text, system_error_text(ERROR_ACCESS_DENIED));
  // Only the start is compared, since the system's message may follow the number.
  EXPECT_EQ(hresult_text("BindDC", E_OUTOFMEMORY).rfind("BindDC failed: 0x8007000e", 0), 0u);
}

TEST(SystemError, OnlyAProcessOfThisUserIsTakenForOne) {
  std::string why;
  EXPECT_TRUE(process_of_current_user(GetCurrentProcessId(), &why)) << why;
  // A process that cannot be looked at is a doubt, and a doubt admits nobody.
  EXPECT_FALSE(process_of_current_user(0xfffffff0u, &why));
  EXPECT_FALSE(why.empty());
}
#else
TEST(SystemError, PosixTextIsStrerror) {
  EXPECT_EQ(system_error_text(ENOENT), std::strerror(ENOENT));
  errno = EACCES;
  const Error e = last_error();
  EXPECT_EQ(e.code, static_cast<std::uint32_t>(EACCES));
  EXPECT_EQ(e.text, std::strerror(EACCES));
  EXPECT_EQ(hresult_text("BindDC", static_cast<long>(0x8007000eUL)), "BindDC failed: 0x8007000e");
}
#endif

}  // namespace
}  // namespace veskar
