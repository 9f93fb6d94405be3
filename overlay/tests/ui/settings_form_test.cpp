// What the settings window makes of the texts typed into it.
#include <gtest/gtest.h>

#include <set>

#include "ui/core/hotkey.h"
#include "ui/core/look.h"
#include "ui/core/settings_form.h"

namespace veskar::overlay::ui {
namespace {

// Exercises the settings form as plain data: texts typed per field go into apply_form, which
// returns new settings and a list of errors, while field_text goes the other way. The fields come
// from settings_fields(), whose grouping, help lines and defaults are checked as well. Every test
// starts from its own literal input, so they run in any order. The object here is the shared
// starting point and is never changed; keys it lacks, such as opacity, and its unknown_key matter
// as much as those it has.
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
  // The typed text "20" must come out as a JSON number; a JSON string would not equal 20.
  EXPECT_EQ(r.settings["font_size"], 20);
  EXPECT_EQ(r.settings["accent_color"], "#FF0000");
  EXPECT_EQ(r.settings["hotkey"], "alt+f9");  // written back in its canonical form
  EXPECT_EQ(r.settings["compact"], true);
  EXPECT_EQ(r.settings["overlay_style"], "panel");
  // A refused entry leaves a key absent from the saved settings absent. contains() is needed
  // because operator[] on a const json must not be given a missing key.
  EXPECT_FALSE(r.settings.contains("opacity"));
  EXPECT_FALSE(r.settings.contains("ws_color"));
  EXPECT_FALSE(r.settings.contains("radio_hotkey"));
  EXPECT_EQ(r.settings["unknown_key"], "kept");
  EXPECT_EQ(r.errors.size(), 5u);  // opacity, width, whisper colour, music hotkey, look
}

TEST(SettingsForm, ANewThemeBringsItsColours) {
  // The theme equals the saved one, so the colour typed beside it wins.
  const FormResult same = apply_form(saved, {{"theme", "default"}, {"accent_color", "#123456"}});
  EXPECT_EQ(same.settings["accent_color"], "#123456");
  // Here the theme differs from the saved one, and the accent sent is the saved value, as an
  // untouched field would send it. The new theme's colours must replace it.
  const FormResult ember = apply_form(saved, {{"theme", "ember"}, {"accent_color", "#00f0ff"}});
  EXPECT_EQ(ember.settings["theme"], "ember");
  for (const auto &[key, value] : theme_colours("ember")) EXPECT_EQ(ember.settings[key], value) << key;
  EXPECT_TRUE(ember.errors.empty());
}

TEST(SettingsForm, FieldTextsFromTheSettingsOrTheDefaults) {
  auto field = [](const char *key) {
    for (const Field &f : settings_fields())
      if (std::string(f.key) == key) return f;
    // An unknown key ends the test here, since there would be no field to return.
    throw std::runtime_error(key);
  };
  EXPECT_EQ(field_text(field("font_size"), saved), "16");
  EXPECT_EQ(field_text(field("compact"), saved), "0");
  EXPECT_EQ(field_text(field("avatars"), saved), "1");  // absent: its default
  EXPECT_EQ(field_text(field("radio_hotkey"), saved), "ctrl+shift+z");
  // Every field's starting text is accepted as it stands.
  std::map<std::string, std::string> all;
  // The empty object makes every field fall back to its default.
  for (const Field &f : settings_fields()) all[f.key] = field_text(f, nlohmann::json::object());
  EXPECT_TRUE(apply_form(nlohmann::json::object(), all).errors.empty());
}

// Every field of the form sits in exactly one section, in the form's order, and the sections are the
// ones a window shows, none empty.
TEST(SettingsForm, SectionsHoldEveryFieldOnce) {
  std::vector<std::string> in_sections;
  int last = 0;
  for (const FormSection &section : settings_sections()) {
    // Strictly rising from 0, so ids are positive and none repeats.
    EXPECT_GT(section.id, last);
    last = section.id;
    EXPECT_FALSE(section.title.empty());
    EXPECT_FALSE(section.fields.empty()) << section.title;
    for (const Field &f : section.fields) {
      // Integer division rounds the place down to its section: were FORM_SECTION 100, place 203
      // would give 200.
      EXPECT_EQ(f.form / FORM_SECTION * FORM_SECTION, section.id) << f.key;
      in_sections.push_back(f.key);
    }
  }
  std::vector<std::string> fields;
  for (const Field &f : settings_fields()) fields.push_back(f.key);
  // Comparing whole vectors catches a missing, repeated or misplaced key alike.
  EXPECT_EQ(in_sections, fields);
  // Places are unique: two rows with one place would swap at random in a window.
  std::set<int> places;
  for (const Field &f : settings_fields()) EXPECT_TRUE(places.insert(f.form).second) << f.key;
  EXPECT_FALSE(field_help("auto_minimal_threshold").empty());
  EXPECT_FALSE(field_help("join_notices").empty());
  for (const Field &f : settings_fields()) EXPECT_LE(field_help(f.key).size(), 120u) << f.key;  // one line
  EXPECT_EQ(field_help("font_size"), "");
}

TEST(SettingsForm, ResetBringsTheFormsDefaultsAndKeepsWhatItDoesNotShow) {
  const Json mine = {{"theme", "ember"},
                     {"font_size", 30},
                     {"accent_color", "#123456"},
                     {"self_talk_color", "#123456"},
                     {"columns", 3},
                     {"nicknames", {{"k", "Bob"}}},
                     {"x", 700},
                     {"position", "top_right"},
                     {"unknown_key", 1}};
  const Json reset = form_defaults(mine);
  EXPECT_EQ(reset["theme"], "default");
  EXPECT_EQ(reset["font_size"], 16);
  EXPECT_EQ(reset["accent_color"], "#00f0ff");
  EXPECT_EQ(reset["self_talk_color"], "#00f0ff");  // not in the form, yet the theme's
  EXPECT_EQ(reset["columns"], 1);
  EXPECT_EQ(reset["position"], "free");
  EXPECT_EQ(reset["nicknames"], mine["nicknames"]);
  EXPECT_EQ(reset["x"], 700);
  EXPECT_EQ(reset["unknown_key"], 1);
  // The settings reader has a default of its own, which must agree with the form's.
  EXPECT_EQ(read_settings(reset).font_size, Settings{}.font_size);
}

TEST(SettingsForm, SwatchesAndPickedColours) {
  // Hex pairs in either case: F0 is 240, ff is 255.
  EXPECT_EQ(swatch_colour("#00F0ff"), (Rgb{0, 240, 255}));
  EXPECT_EQ(swatch_colour("#0a0f1480"), (Rgb{10, 15, 20}));
  EXPECT_EQ(swatch_colour("cyan"), std::nullopt);
  EXPECT_EQ(swatch_colour("#0a0f1"), std::nullopt);
  // Each channel is padded to two digits, so 0 becomes "00" and 16 becomes "10".
  EXPECT_EQ(picked_colour("#00f0ff", {255, 0, 16}), "#ff0010");
  EXPECT_EQ(picked_colour("#0a0f1480", {1, 2, 3}), "#01020380");  // the alpha it had stays
  EXPECT_EQ(picked_colour("nonsense", {1, 2, 3}), "#010203");
  // The iterator outlives these calls, so settings_fields() has to return the same container each
  // time.
  const auto position = std::find_if(settings_fields().begin(), settings_fields().end(),
                                     [](const Field &f) { return std::string_view(f.key) == "position"; });
  // ASSERT rather than EXPECT, because the next line dereferences the iterator.
  ASSERT_NE(position, settings_fields().end());
  EXPECT_EQ(choice_text(*position, "bottom_right"), "Bottom right");
}

TEST(SettingsForm, CaptureWaitsForAKeyBesideTheModifiers) {
  EXPECT_EQ(capture_binding(MOD_CONTROL_BIT | MOD_SHIFT_BIT, 'X'), "ctrl+shift+x");
  EXPECT_EQ(capture_binding(MOD_ALT_BIT, 0x78), "alt+f9");
  EXPECT_EQ(capture_binding(MOD_CONTROL_BIT, 0x65), "ctrl+numpad5");
  EXPECT_EQ(capture_binding(MOD_CONTROL_BIT, 0x11), "");  // the Ctrl key itself
  EXPECT_EQ(capture_binding(MOD_SHIFT_BIT, 0x10), "");
  // The empty answer is the same as for a lone modifier, so a caller cannot tell the two apart.
  EXPECT_EQ(capture_binding(0, 0xFF), "");
}

}  // namespace
}  // namespace veskar::overlay::ui
