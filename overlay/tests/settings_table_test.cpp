/*
 * Checks the table of settings against three things: the defaults written to the file, the typed
 * Settings object, and the parts of the program a change touches. Values travel from a Json object
 * through SettingsStore to disk and back, and read_settings then turns them into typed fields. The
 * file keeps what was written, even a bad value; clamping and falling back happen only in the
 * typed reading. The main test walks all rows of the table, so a new row is covered as soon as its
 * kind has cases in the switch.
 */
#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/settings_table.h"
#include "test_dirs.h"

namespace veskar::overlay {
namespace {

// The file's defaults as every earlier version wrote them: the table must give exactly these.
const Json &written_defaults() {
  // Key order matters here, because the comparison is made on the dumped text. Changing a default
  // in the table means changing it here too.
  static const Json d = Json::parse(R"({"theme":"default","overlay_style":"transparent","avatar_style":"icon",
    "opacity":85,"font_size":16,"overlay_width":225,"bg_color":"#0a0f14","accent_color":"#00f0ff",
    "self_talk_color":"#00f0ff","ws_color":"#ad5ecf","self_ws_color":"#e8252c","self_color":"#718096",
    "user_color":"#718096","global_color":"#ffbf00","channel_color":"#ffffff","global_channel_color":"#ffffff",
    "channel_font_size":11,"channel_font_weight":500,"channel_padding_left":8,"show_global_header":true,
    "global_font_size":16,"self_highlight":true,"avatars":true,"compact":false,"global_avatars":true,
    "global_speakers":true,"show_channel":true,"row_padding":7,"row_padding_right":8,"row_gap":2,
    "row_radius":10,"avatar_size":18,"avatar_gap":0,"active_only":false,"auto_minimal":false,
    "auto_minimal_threshold":5,"speak_timeout":3,"global_speak_timeout":5,"font_weight":400,
    "global_font_weight":400,"lang":"en","join_highlight":true,"hotkey":"ctrl+shift+x",
    "radio_hotkey":"ctrl+shift+z","radio_panel_locked":true,"radio_panel_x":null,"radio_panel_y":null,
    "priority":[],"nicknames":{},"radio_volume":50,"radio_volume_before_mute":50,"radio_time_mode":"elapsed",
    "radio_compact":false,"radio_compact_width":400,"last_seen_version":"","local_audio":{}})");
  return d;
}

TEST(SettingsTable, DefaultsAreTheFileDefaultsInTheirOrder) {
  EXPECT_EQ(DEFAULTS().dump(), written_defaults().dump());
  // Both the full defaults and an empty object must read as a default-built Settings, so the
  // initial values of its fields have to agree with the table.
  EXPECT_EQ(read_settings(DEFAULTS()), Settings{});
  EXPECT_EQ(read_settings(Json::object()), Settings{});
}

// Every row through the file: its default reads back as the typed default, a value in range (or a valid
// choice) survives a save and a load, values past the range come back clamped to it, and a value of
// the wrong type gives the default.
TEST(SettingsTable, EveryKeyRoundTripsThroughTheFileWithinItsRange) {
  for (const SettingRow &setting : setting_rows()) {
    SCOPED_TRACE(setting.key);
    test::TempDir dir;
    SettingsStore store(dir.path());
    Json cfg = store.load_cfg();
    // Some rows are known to the table but left out of the written defaults; a fresh load must not
    // contain those.
    EXPECT_EQ(cfg.contains(setting.key), setting.with_defaults);
    std::vector<std::pair<Json, Json>> cases;  // written -> read back through read_settings
    switch (setting.kind) {
      case SettingType::integer:
        ASSERT_LT(setting.min, setting.max);
        EXPECT_GE(setting.fallback.get<int>(), setting.min);
        EXPECT_LE(setting.fallback.get<int>(), setting.max);
        // The pairs run from both limits to one step past them, then to 1e300, which no int can
        // hold and which must still clamp to the limit. The string "7" is not read as a number and
        // gives the default, and the midpoint passes unchanged.
        cases = {{setting.min, setting.min},
                 {setting.max, setting.max},
                 {setting.min - 1, setting.min},
                 {setting.max + 1, setting.max},
                 {1e300, setting.max},
                 {-1e300, setting.min},
                 {"7", setting.fallback},
                 {(setting.min + setting.max) / 2, (setting.min + setting.max) / 2}};
        break;
      case SettingType::toggle:
        // The number 1 does not count as true; it is a wrong type and gives the default.
        cases = {{true, true}, {false, false}, {1, setting.fallback}};
        break;
      case SettingType::choice:
        ASSERT_FALSE(setting.choices.empty());
        EXPECT_NE(std::find(setting.choices.begin(), setting.choices.end(), setting.fallback),
                  setting.choices.end());
        for (const auto &c : setting.choices) cases.push_back({c, c});
        cases.push_back({"no such choice", setting.fallback});
        break;
      case SettingType::colour:
        // Six and eight hex digits are both accepted as they are; a colour word is not.
        cases = {{"#123456", "#123456"},
                 {"#12345678", "#12345678"},
                 {"red", setting.fallback},
                 {3, setting.fallback}};
        break;
      case SettingType::hotkey:
      case SettingType::text:
        cases = {{"alt+f3", "alt+f3"}, {false, setting.fallback}};
        break;
      case SettingType::position:
        // Null is a valid position and also the result for a wrong type, so "x" reads back as
        // null.
        cases = {{120, 120}, {nullptr, nullptr}, {"x", nullptr}};
        break;
      case SettingType::keys:
        // A bad entry is dropped without losing the list: the 3 goes and both strings stay in
        // order. A bare string is not wrapped into a list; it gives an empty one.
        cases = {{Json::array({"h1", 3, "name:Bo"}), Json::array({"h1", "name:Bo"})}, {"h1", Json::array()}};
        break;
      case SettingType::names:
        // Only "h1" survives: an empty name and a number are both dropped. An array in place of
        // the object gives an empty object.
        cases = {{{{"h1", "Al"}, {"h2", ""}, {"h3", 4}}, {{"h1", "Al"}}}, {Json::array(), Json::object()}};
        break;
      case SettingType::owned:
        // This continues the loop over the rows, not the switch, so such a row gets only the check
        // on the defaults above.
        continue;
    }
    for (const auto &[written, expected] : cases) {
      // The same object is used for all cases of a row, each one overwriting the value before it.
      cfg[setting.key] = written;
      ASSERT_TRUE(store.save_cfg(cfg));
      const Json loaded = store.load_cfg();
      EXPECT_EQ(loaded.at(setting.key), written) << "the file keeps what was written";
      // The typed reading of this one key, compared through a settings object holding the expected value.
      Json want = Json::object();
      want[setting.key] = expected;
      const Settings got = read_settings(loaded), wanted = read_settings(want);
      // The other rows are removed so that both sides hold just this key. It matters for the
      // theme: the loaded file carries every default colour, and a colour present there would win
      // over the theme's own, while the expected object has none.
      Json only_this = loaded;
      for (const SettingRow &other : setting_rows())
        if (other.key != setting.key) only_this.erase(other.key);
      EXPECT_EQ(read_settings(only_this), wanted) << written.dump();
      EXPECT_EQ(changed_parts(got, read_settings(loaded)), PART_NONE);
    }
  }
}

TEST(SettingsTable, AThemeGivesTheColoursTheFileLacksOrCannotRead) {
  // Each colour takes a different way: the background is valid in the file and stays, ws_color is
  // unreadable and accent_color is absent, so both come from the theme, and self_ws_color falls
  // through to the default.
  const Settings s = read_settings({{"theme", "ember"}, {"bg_color", "#010203"}, {"ws_color", "nope"}});
  EXPECT_EQ(s.bg_color, "#010203");
  EXPECT_EQ(s.ws_color, "#ff3d6e");
  EXPECT_EQ(s.accent_color, "#ff7a1a");
  EXPECT_EQ(s.self_ws_color, "#e8252c") << "a colour the theme does not set keeps the table's default";
}

TEST(SettingsTable, ChangedPartsNameWhatAChangeTouches) {
  Settings a, b;
  b.font_size = 20;
  EXPECT_EQ(changed_parts(a, b), PART_LOOK);
  b.hotkey = "alt+f1";
  b.speak_timeout = 9;
  // The font size set earlier still differs, so its part stays in the result; the parts are bits
  // that add up over all changed fields.
  EXPECT_EQ(changed_parts(a, b), PART_LOOK | PART_HOTKEYS | PART_ROWS);
  EXPECT_EQ(changed_parts(a, a), PART_NONE);
}

}  // namespace
}  // namespace veskar::overlay
