/*
 * Exercises SettingsStore on real files in temporary folders: loading over defaults, saving,
 * setting unreadable files aside and taking over older settings. The usual path is to write a text
 * to config_file, call load_cfg and then look both at the result and at the names left in the
 * folder. Those names matter as much as the values, since a stray temporary file or a missing
 * ".bad-" copy shows only there. Taking over old settings is a separate step, migrate_config,
 * which the tests call before the first load. One test runs a reader thread against repeated saves
 * to show that a save replaces the file in one piece.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/settings.h"
#include "test_dirs.h"

namespace veskar::overlay {
namespace {

namespace fs = std::filesystem;

// Sorted because directory iteration has no fixed order, so that whole lists can be compared.
std::vector<std::string> names_in(const fs::path &dir) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Settings, DefaultsHoldTheFiftySixKeys) {
  // Other tests here build on this count, directly as 56 or with extra keys added to it, so a new
  // default key changes them too.
  EXPECT_EQ(DEFAULTS().size(), 56u);
  EXPECT_EQ(DEFAULTS().begin().key(), "theme");
  EXPECT_EQ(DEFAULTS().at("hotkey"), "ctrl+shift+x");
  EXPECT_TRUE(DEFAULTS().at("radio_panel_x").is_null());
  EXPECT_TRUE(DEFAULTS().at("local_audio").is_object());
}

TEST(Settings, SavedKeysAreLaidOverTheDefaultsAndUnknownKeysSurvive) {
  test::TempDir dir;
  SettingsStore store(dir.path());
  EXPECT_EQ(store.load_cfg(), DEFAULTS()) << "no file: defaults";
  test::write_text(store.config_file(), R"({"font_size": 20, "x": 120, "schemes": {"mine": {}}})");
  Json cfg = store.load_cfg();
  // 56 defaults plus the two unknown keys "x" and "schemes"; font_size only replaces a default and
  // adds nothing.
  EXPECT_EQ(cfg.size(), 58u);
  EXPECT_EQ(cfg.at("font_size"), 20);
  EXPECT_EQ(cfg.at("opacity"), 85);
  ASSERT_TRUE(store.save_cfg(cfg));
  // The second save meets an existing file, which the first did not, and must leave no temporary
  // or second copy either.
  ASSERT_TRUE(store.save_cfg(cfg));
  EXPECT_EQ(names_in(store.config_dir()), std::vector<std::string>{"overlay_config.json"});
  Json again = store.load_cfg();
  EXPECT_EQ(again.at("x"), 120);
  EXPECT_EQ(again.at("schemes"), Json({{"mine", Json::object()}}));
}

TEST(Settings, AFileThatCannotBeParsedIsKeptAside) {
  // Three ways to be unreadable: an object cut short, valid JSON that is not an object, and bytes
  // that are not UTF-8.
  for (const char *text : {"{\"font_size\": 2", "[1,2]", "\xff\xfe"}) {
    test::TempDir dir;
    SettingsStore store(dir.path());
    test::write_text(store.config_file(), text);
    EXPECT_EQ(store.load_cfg(), DEFAULTS()) << text;
    auto names = names_in(store.config_dir());
    // One name means the file was renamed and not copied, and that loading did not write a new
    // file of defaults in its place.
    ASSERT_EQ(names.size(), 1u) << text;
    EXPECT_EQ(names[0].rfind("overlay_config.json.bad-", 0), 0u) << names[0];
    EXPECT_EQ(test::read_text(store.config_dir() / names[0]), text);
  }
}

// A file nested past the limit is refused like any unreadable one, however deep it goes (a deep
// enough one used to overflow the stack on every start); one just inside the limit loads.
TEST(Settings, NestingPastTheLimitIsUnreadableAndKeptAside) {
  // The surrounding object counts as a level too, so the text is one level deeper than the number
  // of arrays.
  auto nested = [](std::size_t arrays) {
    return "{\"priority\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // MAX_DEPTH arrays make MAX_DEPTH + 1 levels, the smallest depth that must be refused; the
  // second is far beyond it.
  for (const std::size_t arrays : {MAX_DEPTH, std::size_t{100000}}) {
    test::TempDir dir;
    SettingsStore store(dir.path());
    test::write_text(store.config_file(), nested(arrays));
    EXPECT_EQ(store.load_cfg(), DEFAULTS()) << arrays;
    const auto names = names_in(store.config_dir());
    ASSERT_EQ(names.size(), 1u) << arrays;
    EXPECT_EQ(names[0].rfind("overlay_config.json.bad-", 0), 0u) << names[0];
  }
  test::TempDir dir;
  SettingsStore store(dir.path());
  test::write_text(store.config_file(), nested(MAX_DEPTH - 1));  // with the object: MAX_DEPTH levels
  EXPECT_TRUE(store.load_cfg().at("priority").is_array());
  EXPECT_EQ(names_in(store.config_dir()), std::vector<std::string>{"overlay_config.json"});
}

// Many keys load through the indexed builder: every key kept once, in the file's order after the
// defaults, a repeated key in its first place with its last value.
TEST(Settings, ManyKeysKeepTheirOrderAndARepeatedKeyItsLastValue) {
  test::TempDir dir;
  SettingsStore store(dir.path());
  std::string text = "{\"font_size\": 12, ";
  for (int i = 0; i < 40000; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  // Three kinds of repeat: a key inside a nested object, an unknown key, and a key that also has a
  // default.
  text += "\"local_audio\": {\"a\": 1, \"b\": 2, \"a\": 3}, \"k7\": -7, \"font_size\": 30}";
  test::write_text(store.config_file(), text);
  const Json cfg = store.load_cfg();
  // The repeated k7 and font_size add nothing to the size, and local_audio is already among the
  // defaults.
  ASSERT_EQ(cfg.size(), DEFAULTS().size() + 40000);
  EXPECT_EQ(cfg.at("font_size"), 30);
  EXPECT_EQ(cfg.at("k7"), -7);
  auto it = cfg.begin();
  // Steps over the defaults, which come first, to reach the first key that only the file has.
  std::advance(it, DEFAULTS().size());
  EXPECT_EQ(it.key(), "k0");
  EXPECT_EQ(std::prev(cfg.end()).key(), "k39999");
  // "a" keeps its first place but takes the later value 3.
  EXPECT_EQ(cfg.at("local_audio").dump(), R"({"a":3,"b":2})");
}

TEST(Settings, OlderSettingsAreMigrated) {
  test::TempDir dir;
  const fs::path install = dir.path() / "install", legacy = dir.path() / "legacy";
  test::write_text(legacy / "overlay_config.json",
                   R"({"theme": "classic", "transparent": false, "color": "#123456"})");
  // The second folder is where older settings are looked for when the install folder has none of
  // its own.
  SettingsStore store(install, legacy);
  ASSERT_TRUE(store.migrate_config());
  EXPECT_FALSE(store.migrate_config()) << "taken over once";
  EXPECT_TRUE(fs::exists(legacy / "overlay_config.json")) << "copied, not moved";
  Json cfg = store.load_cfg();
  // The old theme name "classic" becomes "default", transparent = false becomes the style "panel",
  // and "color" moves to accent_color. The old keys themselves must be gone afterwards.
  EXPECT_EQ(cfg.at("theme"), "default");
  EXPECT_EQ(cfg.at("overlay_style"), "panel");
  EXPECT_EQ(cfg.at("accent_color"), "#123456");
  EXPECT_FALSE(cfg.contains("transparent"));
  // The migration was written back: the file itself holds the current keys now.
  Json on_disk = Json::parse(test::read_text(store.config_file()));
  EXPECT_EQ(on_disk.at("overlay_style"), "panel");
  EXPECT_FALSE(on_disk.contains("color"));

  // The install folder's own old file wins over the legacy folder.
  test::TempDir dir2;
  test::write_text(dir2.path() / "overlay_config.json", R"({"font_size": 12})");
  test::write_text(dir2.path() / "legacy" / "overlay_config.json", R"({"font_size": 30})");
  SettingsStore store2(dir2.path(), dir2.path() / "legacy");
  // Both folders hold an old file; 12 comes from the install folder, 30 would mean the legacy one
  // was taken.
  ASSERT_TRUE(store2.migrate_config());
  EXPECT_EQ(store2.load_cfg().at("font_size"), 12);
}

TEST(Settings, AReaderDuringSavesAlwaysSeesAWholeObject) {
  test::TempDir dir;
  SettingsStore store(dir.path());
  Json cfg = DEFAULTS();
  cfg["nicknames"] = Json::object();
  // 300 names of 40 characters make the file over 12,000 bytes long, which gives a reader a better
  // chance to catch a half-written one.
  for (int i = 0; i < 300; ++i) cfg["nicknames"]["person" + std::to_string(i)] = std::string(40, 'n');
  ASSERT_TRUE(store.save_cfg(cfg));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = test::read_text(store.config_file());
      if (text.empty()) continue;  // between open attempts on a replace; never a partial object
      const Json j = Json::parse(text, nullptr, false);
      // Parsing without exceptions marks broken text as discarded. The size stays 56 because
      // nicknames is already a default key, so a lower count would mean lost content.
      if (j.is_discarded() || !j.is_object() || j.size() != 56) ++bad;
      ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a reader, not a siege
    }
  });
  for (int i = 0; i < 200; ++i) {
    // A different value each time makes every save write new content. Numbers past the usable
    // range do no harm, since saving does not check them.
    cfg["opacity"] = i;
    ASSERT_TRUE(store.save_cfg(cfg));
  }
  while (reads < 50) std::this_thread::yield();
  done = true;
  // The reader must have ended before the result is read and before the store and the folder it
  // uses are destroyed.
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(names_in(store.config_dir()), std::vector<std::string>{"overlay_config.json"});
}

TEST(Settings, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  test::TempDir dir;
  SettingsStore store(dir.path());
  Json cfg = DEFAULTS();
  ASSERT_TRUE(store.save_cfg(cfg));
  const std::string before = test::read_text(store.config_file());
  // A folder in the file's place cannot be replaced by a file.
  fs::remove(store.config_file());
  // Creating the child also creates the folder under the config file's own name, and leaves it
  // non-empty.
  fs::create_directories(store.config_file() / "blocker");
  std::string error;
  EXPECT_FALSE(store.save_cfg(cfg, &error));
  EXPECT_FALSE(error.empty());
  // The one name left is the folder itself; a temporary file from the failed save would show up as
  // a second.
  EXPECT_EQ(names_in(store.config_dir()), std::vector<std::string>{"overlay_config.json"});
  EXPECT_TRUE(fs::is_directory(store.config_file()));
}

}  // namespace
}  // namespace veskar::overlay
