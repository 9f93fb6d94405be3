// The hand-over, the launcher watch's decisions and the platform services, in this process.
#include <gtest/gtest.h>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

#include "child_process.h"
#include "core/handover.h"
#include "core/launcher_watch.h"
#include "core/platform.h"
#include "link_fixture.h"

namespace veskar::overlay {
namespace {

using namespace std::chrono_literals;

// The directory and the original program name are taken out of the environment, while the parent
// id stays. The original name replaces only the first argument; "--flag" keeps its place behind
// it.
TEST(Handover, TakesTheThreeVariablesAndRemovesTwo) {
  test::set_env("PAKLET_ONEFILE_PARENT", "4242");
  test::set_env("PAKLET_ONEFILE_DIRECTORY", "C:\\Users\\Zoë\\Downloads");
  test::set_env("PAKLET_ORIGINAL_ARGV0", "Veskar-Setup.exe");
  Handover h = take_handover({"C:\\Temp\\Veskar\\Veskar.exe", "--flag"});
  EXPECT_EQ(h.parent_pid, 4242u);
  EXPECT_EQ(path_utf8(h.launcher_dir), "C:\\Users\\Zoë\\Downloads");
  EXPECT_EQ(h.args, (std::vector<std::string>{"Veskar-Setup.exe", "--flag"}));
  EXPECT_FALSE(get_env("PAKLET_ONEFILE_DIRECTORY"));
  EXPECT_FALSE(get_env("PAKLET_ORIGINAL_ARGV0"));
  EXPECT_TRUE(get_env("PAKLET_ONEFILE_PARENT"));

  // The parent id survived the first call, so it has to be unset by hand before the case without a
  // launcher. The other two are already gone.
  test::set_env("PAKLET_ONEFILE_PARENT", std::nullopt);
  Handover none = take_handover({"x"});
  EXPECT_FALSE(none.parent_pid);
  EXPECT_EQ(none.launcher_dir, program_dir()) << "the application's folder stands in";
  EXPECT_EQ(none.args, std::vector<std::string>{"x"});
}

TEST(Handover, ALauncherIdIsDecimalDigitsOnly) {
  // 4294967295 is the largest 32-bit value; one more must be refused and not wrap round to 0.
  // Signs, spaces and a hex prefix are refused even where a lenient number parser would accept
  // them.
  const std::pair<const char *, std::optional<std::uint32_t>> cases[] = {
      {"1", 1u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto &[text, pid] : cases) EXPECT_EQ(parse_pid(text), pid) << text;
}

// The liveness check and the process exit are passed in as functions, so the test can play a
// launcher's death and record the exit code without ending itself. The last argument sets 10 ms
// between checks and a grace of 200 ms.
TEST(LauncherWatch, AGoneLauncherStopsTheLoopThenEndsTheProcessWithOne) {
  // The callbacks change these while the test body is reading them, hence the atomics. An exit
  // code of -1 means the exit function has not been called.
  std::atomic<int> checks{0}, stops{0}, exit_code{-1};
  std::atomic<bool> alive{true};
  {
    LauncherWatch watch(
        77, [&] { ++stops; },
        [&](std::uint32_t pid) {
          EXPECT_EQ(pid, 77u);
          ++checks;
          return alive.load();
        },
        [&](int code) {
          EXPECT_EQ(stops, 1) << "the loop is asked to stop before the end";
          exit_code = code;
        },
        {10ms, 200ms});
    // Three checks show that the watch keeps asking while the launcher lives, and that an answer
    // of "alive" does not fire it.
    ASSERT_TRUE(test::eventually([&] { return checks >= 3; }));
    EXPECT_FALSE(watch.fired());
    alive = false;
    ASSERT_TRUE(test::eventually([&] { return stops == 1; }));
    EXPECT_TRUE(watch.fired());
    EXPECT_EQ(exit_code, -1) << "not before the grace";
  }  // leaving waits out the grace
  // Leaving the block destroyed the watch, and its destructor returns only after the exit callback
  // has run, so no further waiting is needed here.
  EXPECT_EQ(exit_code, 1);
}

// Plain bools are enough here because they are read only after the watch has been destroyed.
TEST(LauncherWatch, EndsQuietlyWhileTheLauncherRuns) {
  bool stopped = false, exited = false;
  {
    LauncherWatch watch(
        1, [&] { stopped = true; }, [](std::uint32_t) { return true; }, [&](int) { exited = true; });
  }
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(exited);
}

TEST(Services, ProcessProbeTellsARunningProcessFromAGoneOne) {
  auto child = test::ChildProcess::start(VESKAR_SLEEPER, {}, {});
  ASSERT_TRUE(child);
  const auto pid = child->pid();
  EXPECT_TRUE(process_alive(pid));
  child->kill();
  // Waiting matters as much as the kill: on POSIX systems an ended child keeps its process id
  // until its parent has reaped it.
  ASSERT_TRUE(child->wait(10s));
  EXPECT_FALSE(process_alive(pid));
}

// The lock lives as long as the object behind the pointer. A second request is refused even inside
// the same process, and resetting the first pointer frees the lock for the next one.
TEST(Services, OneInstanceAtATime) {
  test::use_private_runtime_dir();
  std::unique_ptr<InstanceLock> first, second;
  std::string error;
  ASSERT_EQ(acquire_single_instance(&first, &error), InstanceResult::acquired) << error;
  EXPECT_EQ(acquire_single_instance(&second, &error), InstanceResult::already_running);
  first.reset();
  EXPECT_EQ(acquire_single_instance(&second, &error), InstanceResult::acquired) << error;
}

TEST(Services, ReplaceSwapsInTheNewFile) {
  test::TempDir dir;
  test::write_text(dir.path() / "a", "new");
  test::write_text(dir.path() / "b", "old");
  Result<void> flushed = flush_file(dir.path() / "a");
  ASSERT_TRUE(flushed) << flushed.error().text;
  // The first path is the source and the second the target: "a" disappears and "b" takes over its
  // content.
  Result<void> replaced = replace_file(dir.path() / "a", dir.path() / "b");
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(test::read_text(dir.path() / "b"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
  // A missing source must give an error with both a message and a nonzero code.
  Result<void> refused = replace_file(dir.path() / "missing", dir.path() / "b");
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.error().text.empty());
  EXPECT_NE(refused.error().code, 0u);
}

#ifdef _WIN32
// The installer's registry value, in the test's own Wine prefix; a value already there is put back.
TEST(Services, InstallFolderFromTheRegistry) {
  // Opens the key if it exists and creates it otherwise, so the test does not depend on an earlier
  // installation.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Veskar", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::wstring saved(1024, L'\0');
  // The size is in bytes, not characters, and the call below overwrites it with the size it found.
  DWORD bytes = static_cast<DWORD>(saved.size() * sizeof(wchar_t));
  const bool had = RegGetValueW(key, nullptr, L"InstallDir", RRF_RT_REG_SZ, nullptr, saved.data(), &bytes) ==
                   ERROR_SUCCESS;
  // The space and the accented letter show that the path comes back whole and in the right
  // encoding.
  const std::wstring dir = L"C:\\Program Files\\Veskar \u00e9";
  // The stored size includes the ending null: 25 characters plus one, at two bytes each, make 52
  // bytes.
  ASSERT_EQ(RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE *>(dir.c_str()),
                           static_cast<DWORD>((dir.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // The result is only kept here and checked after the old value is back, since a failing ASSERT
  // leaves the function at once and would skip the restore.
  const auto found = registry_install_dir();
  RegDeleteValueW(key, L"InstallDir");
  EXPECT_FALSE(registry_install_dir()) << "no value: the fallback folder stands in";
  if (had)
    RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE *>(saved.c_str()),
                   static_cast<DWORD>((wcslen(saved.c_str()) + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->wstring(), dir);
  ASSERT_TRUE(default_install_dir());
  EXPECT_EQ(default_install_dir()->filename(), "Veskar");
}
#endif

// Where the protection is missing, the call must fail with a message and not hand the data back
// unprotected.
TEST(Services, DataProtection) {
#ifdef _WIN32
  // The trailing bytes are not printable text, and \xff is not valid UTF-8, so the round trip must
  // treat the token as plain bytes.
  const std::string token = "device-token-\x01\x02\xff";
  auto sealed = protect_data(token);
  ASSERT_TRUE(sealed) << sealed.error().text;
  EXPECT_EQ(sealed->find("device-token"), std::string::npos) << "never in the clear";
  auto plain = unprotect_data(*sealed);
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(*plain, token);
  const auto refused = unprotect_data("not a protected blob");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().code, 0u);
  EXPECT_FALSE(refused.error().text.empty());
#else
  const auto refused = protect_data("x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("not available"), std::string::npos);
#endif
}

}  // namespace
}  // namespace veskar::overlay
