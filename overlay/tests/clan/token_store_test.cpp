// The token store through the real system: DPAPI under Wine, the 0600 file (and a session bus that has
// no secret service) on Linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/clan/token_store.h"
#include "core/platform.h"
#include "tests/test_dirs.h"

namespace veskar::overlay::clan {
namespace {

namespace fs = std::filesystem;
// Runs the token store against the platform's real storage and checks that a token comes back from
// store and load without being readable in the value store returns. That value is the handle: load
// and forget take it to find the token again. The base64 and round-trip tests run on every
// platform, the others look at what lies beneath: a DPAPI seal on Windows, elsewhere a private
// file and the fallback to it.
const std::string TOKEN = "Zm9vYmFy-device-token-0123456789abcdef";

TEST(ClanLinkTokenStore, Base64RoundTripsAndRefusesWhatItDoesNotWrite) {
  // Lengths 0 to 3 cover each padding case: "f" needs two signs, "fo" one, "foo" none. The
  // explicit length 4 keeps the leading zero byte from ending the string.
  for (const std::string &bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\0\xff\x10\x80", 4)}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // In order: padding missing, padding inside a group, too much padding, data after padding, a
  // line break, and a character outside the alphabet.
  for (const char *bad : {"Zm8", "Zm=8", "Z===", "Zm8=Zm8=", "Zm9v\n", "Zm*v"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(ClanLinkTokenStore, RoundTripWithoutTheTokenInTheSettingsValue) {
  test::TempDir dir;
  TokenStore store({dir.path(), false});
  std::string error;
  const auto value = store.store(TOKEN, error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ(value->find(TOKEN), std::string::npos);
  // Base64 alone would hide the token from the check above, so the encoded form is ruled out too.
  EXPECT_EQ(value->find(base64_encode(TOKEN)), std::string::npos);
  EXPECT_EQ(store.load(*value, error), TOKEN) << error;

  // A second link replaces the first.
  const auto again = store.store("second", error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(store.load(*again, error), "second");

  for (const char *bad : {"", "plain-token", "file:v2", "AAAA"}) {
    // Cleared each time, so a message left from the previous value cannot satisfy the check that
    // this one set an error.
    error.clear();
    EXPECT_FALSE(store.load(bad, error)) << bad;
    EXPECT_NE(error, "");
  }
}

#ifdef _WIN32
TEST(ClanLinkTokenStore, TheValueIsADpapiSeal) {
  TokenStore store;
  EXPECT_EQ(store.where(), "dpapi");
  std::string error;
  auto value = store.store(TOKEN, error);
  ASSERT_TRUE(value) << error;
  // Opens the value by hand, without load, to show that it is base64 around a seal which
  // unprotect_data accepts.
  const auto sealed = base64_decode(*value);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find(TOKEN), std::string::npos);
  const auto opened = unprotect_data(*sealed);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(opened.value(), TOKEN);
  // A cut seal does not open.
  EXPECT_FALSE(store.load(base64_encode(sealed->substr(0, sealed->size() / 2)), error));
}
#else
TEST(ClanLinkTokenStore, TheFileIsPrivateAndAWidenedOneIsRefused) {
  test::TempDir dir;
  TokenStore store({dir.path(), false});
  EXPECT_EQ(store.where(), "file");
  std::string error;
  const auto value = store.store(TOKEN, error);
  ASSERT_TRUE(value) << error;
  const fs::path file = dir.path() / "veskar" / "account_token";
  // An exact comparison, so one extra bit for group or others fails it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir.path() / "veskar").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(test::read_text(file), TOKEN);

  // Group read alone must make load refuse, though the content is unchanged. Once the bit is gone
  // the same value loads again, so the refusal did not delete the file.
  fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
  EXPECT_FALSE(store.load(*value, error));
  fs::permissions(file, fs::perms::group_read, fs::perm_options::remove);
  EXPECT_EQ(store.load(*value, error), TOKEN);

  store.forget(*value);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(store.load(*value, error));
}

TEST(ClanLinkTokenStore, ASessionBusWithoutASecretServiceFallsBackToTheFile) {
  if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dbus-daemon";
  test::TempDir dir;
  const fs::path out = dir.path() / "bus";
  // Address and process id both go to standard output and so into one file, the address on the
  // first line and the id on the second.
  const std::string cmd =
      "dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 > '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  std::string address, pid;
  std::getline(in, address);
  std::getline(in, pid);
  // The bus ends with the test, however the test ends.
  struct Reaper {
    // Built before the address is checked, so a failed assertion there still stops the daemon.
    std::string pid;
    ~Reaper() {
      if (!pid.empty()) {
        EXPECT_EQ(std::system(("kill " + pid).c_str()), 0);
      }
    }
  } reaper{pid};
  ASSERT_FALSE(address.empty());
  const char *old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old ? old : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  TokenStore store({dir.path(), true});
  EXPECT_EQ(store.where(), "secret-service");
  std::string error;
  const auto value = store.store(TOKEN, error);
  // where() named the secret service, but nothing on this bus provides one, so the fallback shows
  // only in the value that store returns.
  EXPECT_EQ(value, "file:v1") << error;
  EXPECT_EQ(store.load(value.value_or(""), error), TOKEN) << error;

  // Puts the variable back, or removes it if there was none, so later tests in this process do not
  // look for a bus that has ended.
  if (old)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
#endif

}  // namespace
}  // namespace veskar::overlay::clan
