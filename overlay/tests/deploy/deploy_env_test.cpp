/*
 * Checks the system layer under the plugin deployment: the SHA-1 digest and the plugin key, the
 * folders where Mumble keeps its plugins and settings, the search for a running process, and basic
 * file operations. The calls go to the real system through system_env(), so the tests prepare
 * temporary folders, scoped environment variables and processes of their own first. Expected keys
 * are literals, because an entry in Mumble's settings is found only under exactly the same digest.
 */
#include "deploy/deploy_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "deploy/mumble_settings.h"
#include "test_support.h"
#include "veskar/utf.h"

namespace veskar::deploy {
namespace {

TEST(DeployEnv, Sha1OfKnownTexts) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The digest comes as 40 lower-case hex digits; a change to upper case would fail here and would
  // change the text used as a key.
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The key depends on each character of the path text, so separators and encoding are pinned
// together with it. The paths with umlauts would get another key if the text were hashed in a
// local code page instead of UTF-8.
TEST(DeployEnv, ForwardSlashPathOfANativePath) {
#ifdef _WIN32
  fs::path path(L"C:\\Users\\A\\AppData\\Roaming\\Mumble\\Mumble\\Plugins\\VeskarPlugin.dll");
  EXPECT_EQ(forward_slash_path(path), "C:/Users/A/AppData/Roaming/Mumble/Mumble/Plugins/VeskarPlugin.dll");
  EXPECT_EQ(plugin_key(forward_slash_path(path)), "ee3420547ffca50ce4c6731370e4bfecfd6d587e");
  fs::path accented(
      L"C:\\Users\\J\u00f6rg M\u00fcller\\AppData\\Roaming\\Mumble\\Mumble\\Plugins\\VeskarPlugin.dll");
  EXPECT_EQ(plugin_key(forward_slash_path(accented)), "bfcdb035775766f1e5eb2ae3591ccefa1acf1843");
#else
  fs::path path =
      path_from_utf8("/home/j\xC3\xB6rg m\xC3\xBCller/.local/share/Mumble/Mumble/Plugins/libVeskarPlugin.so");
  EXPECT_EQ(plugin_key(forward_slash_path(path)), "32fa5039e08dcf76906abfbde014fbb14d14674a");
#endif
}

TEST(DeployEnv, MumbleFoldersOfThisUser) {
#ifdef _WIN32
  // Here the folders belong to the account running the test, so only their names and their
  // relation to each other can be checked.
  MumbleFolders folders = system_env().mumble_folders();
  ASSERT_FALSE(folders.user_dir.empty());
  EXPECT_EQ(folders.user_dir.filename(), "Mumble");
  EXPECT_EQ(folders.user_dir.parent_path().filename(), "Mumble");
  EXPECT_EQ(folders.plugins_dir, folders.user_dir / "Plugins");
  ASSERT_EQ(folders.settings_candidates.size(), 2u);
  EXPECT_NE(folders.settings_candidates[0].parent_path(), folders.user_dir);  // the local profile first
  EXPECT_EQ(folders.settings_candidates[1], folders.user_dir / "mumble_settings.json");
#else
  test::TempDir home;
  const fs::path bin = home.path() / "bin";
  test::write_text(bin / "mumble", "#!/bin/sh\n");
  fs::permissions(bin / "mumble", fs::perms::owner_all);
  test::ScopedEnvVar home_var("HOME", home.path().string());
  // With both XDG variables unset, the data and configuration folders must fall back to
  // .local/share and .config below HOME.
  test::ScopedEnvVar data_var("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnvVar config_var("XDG_CONFIG_HOME", std::nullopt);
  {
    // Mumble's program folder is where $PATH finds it, without the relative entries.
    test::ScopedEnvVar path_var("PATH", "bin:" + bin.string() + ":/usr/bin");
    MumbleFolders folders = system_env().mumble_folders();
    EXPECT_EQ(folders.user_dir, home.path() / ".local/share/Mumble/Mumble");
    EXPECT_EQ(folders.plugins_dir, home.path() / ".local/share/Mumble/Mumble/Plugins");
    // The order is part of the result, because the first candidate that exists is the file to
    // rewrite.
    EXPECT_EQ(folders.settings_candidates,
              (std::vector<fs::path>{bin / "mumble_settings.json",
                                     home.path() / ".local/share/Mumble/Mumble/mumble_settings.json",
                                     home.path() / ".config/Mumble/Mumble/mumble_settings.json",
                                     home.path() / ".config/mumble_settings.json"}));
  }
  // No program is found on this PATH, so the candidate beside the program drops out and three
  // remain. XDG_CONFIG_HOME now replaces ~/.config in the last two.
  test::ScopedEnvVar path_var("PATH", (home.path() / "nowhere").string());
  test::ScopedEnvVar config_home("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  EXPECT_EQ(system_env().mumble_folders().settings_candidates,
            (std::vector<fs::path>{home.path() / ".local/share/Mumble/Mumble/mumble_settings.json",
                                   home.path() / "cfg/Mumble/Mumble/mumble_settings.json",
                                   home.path() / "cfg/mumble_settings.json"}));
#endif
}

TEST(DeployEnv, FindsAProcessByNameUntilItEnds) {
  test::TempDir dir;
#ifdef _WIN32
  const std::string name = test::unique_process_name();
  std::string mixed = name;
  mixed[0] = 'M';  // the list is searched without regard to case
#else
  const std::string name = test::unique_process_name();
  const std::string mixed = name;
#endif
  EXPECT_EQ(system_env().find_process(name), 0);
  // The name is unique to this test, so the 0 before the start and after the stop cannot be
  // spoiled by another test's process.
  test::StandIn mumble(dir.path(), name);
  ASSERT_GT(mumble.pid(), 0);
  EXPECT_EQ(system_env().find_process(mixed), mumble.pid());
  mumble.stop();
  EXPECT_EQ(system_env().find_process(name), 0);
}

#ifndef _WIN32
// Another account's Mumble writes its own settings file: it must not count as this user's Mumble.
TEST(DeployEnv, AnotherAccountsProcessIsNotThisUsersMumble) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process as another account";
  test::TempDir dir;
  // The other account must be able to enter this folder and read the program in it, or its process
  // could not start.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string name = test::unique_process_name();
  test::StandIn theirs(dir.path(), name, 65534u);
  ASSERT_GT(theirs.pid(), 0);
  // Proves that the foreign process really runs under the searched name, so the 0 below comes from
  // its owner and not from a name that does not match.
  ASSERT_EQ(test::read_text("/proc/" + std::to_string(theirs.pid()) + "/comm"), name + "\n");
  EXPECT_EQ(system_env().find_process(name), 0);
  // Now two processes share the name, and the search must pass over the foreign one to reach ours.
  test::StandIn ours(dir.path(), name);
  EXPECT_EQ(system_env().find_process(name), ours.pid());
}
#endif

TEST(DeployEnv, FindsMumbleByItsRealProcessName) {
  test::TempDir dir;
  test::StandIn mumble(dir.path(), MUMBLE_PROCESS_NAME);
  ASSERT_GT(mumble.pid(), 0);
  EXPECT_NE(system_env().find_process(MUMBLE_PROCESS_NAME), 0);  // another test may run one too
}

TEST(DeployEnv, FileOperations) {
  test::TempDir dir;
  fs::path a = dir.path() / "a.bin", b = dir.path() / "b.bin", c = dir.path() / "sub" / "deeper";
  // The length is given because the text holds a zero byte; built from the bare literal, the
  // string would end after "one".
  ASSERT_TRUE(system_env().write_file(a, std::string("one\0two", 7)));
  EXPECT_TRUE(system_env().is_file(a));
  EXPECT_FALSE(system_env().is_dir(a));
  EXPECT_FALSE(system_env().same_content(a, b));  // b missing
  ASSERT_TRUE(system_env().copy_over(a, b));
  EXPECT_TRUE(system_env().same_content(a, b));
  // Same length, and different only in the last byte behind the zero: comparing sizes, or
  // comparing as C strings, would wrongly call the files equal.
  ASSERT_TRUE(system_env().write_file(b, std::string("one\0twp", 7)));
  EXPECT_FALSE(system_env().same_content(a, b));

  // The last argument allows replacing. Without it an existing target makes the move fail, and the
  // error must carry both a text and a system code.
  Result<void> refused = system_env().move_file(a, b, false);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.error().text.empty());
  EXPECT_NE(refused.error().code, 0u);
  ASSERT_TRUE(system_env().move_file(a, b, true));
  EXPECT_FALSE(system_env().is_file(a));
  EXPECT_EQ(test::read_text(b), std::string("one\0two", 7));

  ASSERT_TRUE(system_env().create_dirs(c));
  // Repeated on purpose: folders that already exist count as success.
  ASSERT_TRUE(system_env().create_dirs(c));
  EXPECT_TRUE(system_env().is_dir(c));
  ASSERT_TRUE(system_env().remove_file(b));
  EXPECT_TRUE(system_env().remove_file(b)) << "a missing file is already removed";
  // Both files are gone by now, a by the move and b by the removal, so reading and copying must
  // report an error.
  EXPECT_FALSE(system_env().read_file(b));
  EXPECT_FALSE(system_env().copy_over(b, a));
}

}  // namespace
}  // namespace veskar::deploy
