// What the settings window makes of the texts typed into it.
#include <gtest/gtest.h>

#include "ui/core/hotkey.h"
#include "ui/core/look.h"
#include "ui/core/settings_form.h"

namespace veskar::overlay::ui {
namespace {

const nlohmann::json saved = {{"theme", "default"},       {"font_size", 16},      {"accent_color", "#00f0ff"},
                              {"hotkey", "ctrl+shift+x"}, {"compact", false},     {"overlay_style", "panel"},
                              {"bg_color", "#0a0f14"},    {"unknown_key", "kept"}};

TEST(SettingsForm, ValidEntriesApplyAndRefusedOnesKeepTheirValue) {
  const FormResult r = apply_form(saved, {{"font_size", "20"},
                                          {"opacity", "101"},
                                          {"overlay_width", "12x"},
                                          {"accent_color", "#FF0000"},
                                          {"ws_color", "purple"},
                                          {"hotkey", " Alt + F9 "},
                                          {"radio_hotkey", "ctrl+"},
                                          {"overlay_style", "fancy"},
                                          {"compact", "1"}});
  EXPECT_EQ(r.settings["font_size"], 20);
  EXPECT_EQ(r.settings["accent_color"], "#FF0000");
  EXPECT_EQ(r.settings["hotkey"], "alt+f9");  // written back in its canonical form
  EXPECT_EQ(r.settings["compact"], true);
  EXPECT_EQ(r.settings["overlay_style"], "panel");
  EXPECT_FALSE(r.settings.contains("opacity"));
  EXPECT_FALSE(r.settings.contains("ws_color"));
  EXPECT_FALSE(r.settings.contains("radio_hotkey"));
  EXPECT_EQ(r.settings["unknown_key"], "kept");
  EXPECT_EQ(r.errors.size(), 5u);  // opacity, width, whisper colour, music hotkey, look
}

TEST(SettingsForm, ANewThemeBringsItsColours) {
  const FormResult same = apply_form(saved, {{"theme", "default"}, {"accent_color", "#123456"}});
  EXPECT_EQ(same.settings["accent_color"], "#123456");
  const FormResult ember = apply_form(saved, {{"theme", "ember"}, {"accent_color", "#00f0ff"}});
  EXPECT_EQ(ember.settings["theme"], "ember");
  for (const auto &[key, value] : theme_colours("ember")) EXPECT_EQ(ember.settings[key], value) << key;
  EXPECT_TRUE(ember.errors.empty());
}

TEST(SettingsForm, FieldTextsFromTheSettingsOrTheDefaults) {
  auto field = [](const char *key) {
    for (const Field &f : settings_fields())
      if (std::string(f.key) == key) return f;
    throw std::runtime_error(key);
  };
  EXPECT_EQ(field_text(field("font_size"), saved), "16");
  EXPECT_EQ(field_text(field("compact"), saved), "0");
  EXPECT_EQ(field_text(field("avatars"), saved), "1");  // absent: its default
  EXPECT_EQ(field_text(field("radio_hotkey"), saved), "ctrl+shift+z");
  // Every field's starting text is accepted as it stands.
  std::map<std::string, std::string> all;
  for (const Field &f : settings_fields()) all[f.key] = field_text(f, nlohmann::json::object());
  EXPECT_TRUE(apply_form(nlohmann::json::object(), all).errors.empty());
}

TEST(SettingsForm, CaptureWaitsForAKeyBesideTheModifiers) {
  EXPECT_EQ(capture_binding(MOD_CONTROL_BIT | MOD_SHIFT_BIT, 'X'), "ctrl+shift+x");
  EXPECT_EQ(capture_binding(MOD_ALT_BIT, 0x78), "alt+f9");
  EXPECT_EQ(capture_binding(MOD_CONTROL_BIT, 0x65), "ctrl+numpad5");
  EXPECT_EQ(capture_binding(MOD_CONTROL_BIT, 0x11), "");  // the Ctrl key itself
  EXPECT_EQ(capture_binding(MOD_SHIFT_BIT, 0x10), "");
  EXPECT_EQ(capture_binding(0, 0xFF), "");
}

}  // namespace
}  // namespace veskar::overlay::ui
