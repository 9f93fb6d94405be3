#include "deploy/deploy_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "deploy/mumble_settings.h"
#include "test_support.h"

namespace veskar::deploy {
namespace {

TEST(DeployEnv, Sha1OfKnownTexts) {
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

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
  MumbleFolders folders = mumble_folders();
  ASSERT_FALSE(folders.user_dir.empty());
  EXPECT_EQ(folders.user_dir.filename(), "Mumble");
  EXPECT_EQ(folders.user_dir.parent_path().filename(), "Mumble");
  EXPECT_EQ(folders.plugins_dir, folders.user_dir / "Plugins");
  ASSERT_EQ(folders.settings_candidates.size(), 2u);
  EXPECT_NE(folders.settings_candidates[0].parent_path(), folders.user_dir);  // the local profile first
  EXPECT_EQ(folders.settings_candidates[1], folders.user_dir / "mumble_settings.json");
#else
  test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  MumbleFolders folders = mumble_folders();
  EXPECT_EQ(folders.user_dir, home.path() / ".local/share/Mumble/Mumble");
  EXPECT_EQ(folders.plugins_dir, home.path() / ".local/share/Mumble/Mumble/Plugins");
  ASSERT_EQ(folders.settings_candidates.size(), 1u);
  EXPECT_EQ(folders.settings_candidates[0], home.path() / ".config/Mumble/Mumble/mumble_settings.json");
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
  EXPECT_EQ(find_process(name), 0);
  test::StandIn mumble(dir.path(), name);
  ASSERT_GT(mumble.pid(), 0);
  EXPECT_EQ(find_process(mixed), mumble.pid());
  mumble.stop();
  EXPECT_EQ(find_process(name), 0);
}

TEST(DeployEnv, FindsMumbleByItsRealProcessName) {
  test::TempDir dir;
  test::StandIn mumble(dir.path(), kMumbleProcessName);
  ASSERT_GT(mumble.pid(), 0);
  EXPECT_NE(find_process(kMumbleProcessName), 0);  // another test may run one too
}

TEST(DeployEnv, FileOperations) {
  test::TempDir dir;
  fs::path a = dir.path() / "a.bin", b = dir.path() / "b.bin", c = dir.path() / "sub" / "deeper";
  ASSERT_TRUE(write_file(a, std::string("one\0two", 7)));
  EXPECT_TRUE(is_file(a));
  EXPECT_FALSE(is_dir(a));
  EXPECT_FALSE(same_content(a, b));  // b missing
  ASSERT_TRUE(copy_over(a, b));
  EXPECT_TRUE(same_content(a, b));
  ASSERT_TRUE(write_file(b, std::string("one\0twp", 7)));
  EXPECT_FALSE(same_content(a, b));

  FileResult refused = move_file(a, b, false);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.error.empty());
  ASSERT_TRUE(move_file(a, b, true));
  EXPECT_FALSE(is_file(a));
  EXPECT_EQ(test::read_text(b), std::string("one\0two", 7));

  ASSERT_TRUE(create_dirs(c));
  ASSERT_TRUE(create_dirs(c));
  EXPECT_TRUE(is_dir(c));
  ASSERT_TRUE(remove_file(b));
  EXPECT_TRUE(remove_file(b)) << "a missing file is already removed";
  std::string bytes;
  EXPECT_FALSE(read_file(b, bytes));
  EXPECT_FALSE(copy_over(b, a));
}

}  // namespace
}  // namespace veskar::deploy
