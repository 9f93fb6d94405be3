// The line editor and the drawn forms (nickname prompt, settings form) as keys and clicks drive them.
#include <gtest/gtest.h>

#include "core/settings_table.h"
#include "ui/core/form_dialogs.h"
#include "ui/core/hotkey.h"

namespace veskar::overlay::ui {
namespace {

KeyInput typed(const std::string &text) {
  return {0x41, 0, text};
}
KeyInput vk(std::uint32_t code, std::uint32_t mods = 0) {
  return {code, mods, {}};
}

// Every character 8 px wide: enough to lay a form out.
struct FixedMeasure : TextMeasure {
  float text_width(std::string_view s, float, int) const override {
    return 8.0f * static_cast<float>(s.size());
  }
};

TEST(TextEntry, EditsWholeCharactersAndKeepsToItsLimit) {
  TextEntry e("Ann", 5);
  EXPECT_TRUE(e.all_selected());
  EXPECT_TRUE(e.key(typed("Ö")));  // typing over the selection replaces it
  EXPECT_EQ(e.text(), "Ö");
  for (const char *t : {"l", "a", "f"}) e.key(typed(t));
  e.key(vk(VK_KEY_HOME));
  e.key(vk(VK_KEY_RIGHT));  // past the two bytes of Ö at once
  EXPECT_EQ(e.caret(), 2u);
  e.key(vk(VK_KEY_BACK));
  EXPECT_EQ(e.text(), "laf");
  EXPECT_TRUE(e.insert("Жук"));  // two of three fit: five characters at most
  EXPECT_EQ(e.text(), "Жуlaf");
  EXPECT_FALSE(e.insert("x"));
  e.key(vk(VK_KEY_END));
  e.key(vk(VK_KEY_LEFT));
  e.key(vk(VK_KEY_DELETE));
  EXPECT_EQ(e.text(), "Жуla");
}

TEST(TextEntry, LeavesOutControlCharactersAndBrokenUtf8) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"a\tb\nc", "abc"},
      {"\x01", ""},                              // Ctrl+A as an input method types it
      {"x\xC3", "x"},                            // a sequence cut short
      {"\xC0\xAF", ""},                          // an overlong '/'
      {"\xED\xA0\x80", ""},                      // a surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // an emoji, four bytes
  };
  for (const Case &c : cases) {
    TextEntry e;
    e.insert(c.in);
    EXPECT_EQ(e.text(), c.want) << c.in;
    EXPECT_TRUE(valid_utf8(e.text()));
  }
  TextEntry kept("Bo");
  EXPECT_FALSE(kept.key(typed("\x01")));  // a key that types nothing keeps the selection and the text
  EXPECT_EQ(kept.text(), "Bo");
  EXPECT_TRUE(kept.all_selected());
}

TEST(NicknamePrompt, SaysWhoseAndEnterSavesWhatWasTypedEscapeCancels) {
  DrawnForm p = nickname_prompt("Ann", "Annie");
  const FixedMeasure m;
  const FormSize size = p.layout(m);
  EXPECT_GT(size.w, 0);
  EXPECT_EQ(nickname_title("Ann"), "Nickname for Ann");
  ASSERT_NE(p.focused(), nullptr);
  EXPECT_EQ(p.focused()->key, NICKNAME_KEY);  // the field has the keys at once
  p.key(typed("Ä"));
  p.key(typed("n"));
  const auto enter = p.key(vk(VK_KEY_ENTER));
  EXPECT_EQ(enter.kind, DrawnForm::Action::Kind::button);
  EXPECT_EQ(enter.button, SAVE_BUTTON);
  EXPECT_EQ(p.entries().at(NICKNAME_KEY), "Än");
  EXPECT_EQ(p.key(vk(VK_KEY_ESCAPE)).button, CANCEL_BUTTON);
  // A click on Cancel is the same as Escape.
  const DrawnForm::Control *cancel = p.control(CANCEL_BUTTON);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(p.press(cancel->box.x + 2, cancel->box.y + 2).button, CANCEL_BUTTON);
}

TEST(DrawnForm, TabAndClicksMoveTheFocusAndEachKindTakesItsKeys) {
  DrawnForm f;
  f.add_heading("Section");
  f.add_choice("look", "Look", {"transparent", "panel"}, "panel");
  f.add_toggle("compact", "Compact rows", false);
  f.add_hotkey("hotkey", "Edit mode hotkey", "ctrl+shift+x");
  f.add_button("apply", "Apply", DrawnForm::Role::accept);
  const FixedMeasure m;
  f.layout(m);
  EXPECT_EQ(f.focused()->key, "look");  // headings never take the focus
  f.key(vk(VK_KEY_RIGHT));              // wraps to the first choice
  f.key(vk(VK_KEY_TAB));
  f.key(vk(VK_KEY_SPACE));
  f.key(vk(VK_KEY_TAB));
  f.key(vk(0x4B, MOD_CONTROL_BIT | MOD_ALT_BIT));  // ctrl+alt+k pressed in the hotkey field
  f.key(vk(0x11, MOD_CONTROL_BIT));                // a lone modifier changes nothing
  EXPECT_EQ(f.entries(), (std::map<std::string, std::string>{
                             {"look", "transparent"}, {"compact", "1"}, {"hotkey", "ctrl+alt+k"}}));
  f.key(vk(VK_KEY_TAB, MOD_SHIFT_BIT));
  EXPECT_EQ(f.focused()->key, "compact");
  const DrawnForm::Control *look = f.control("look");
  f.press(look->box.x + 3, look->box.y + 3);  // a click on a choice steps it and takes the focus
  EXPECT_EQ(f.entries().at("look"), "panel");
  EXPECT_EQ(f.focused()->key, "look");
  EXPECT_EQ(f.key(vk(VK_KEY_ENTER)).button, "apply");
  EXPECT_EQ(f.key(vk(VK_KEY_ESCAPE)).kind, DrawnForm::Action::Kind::none);  // no cancel button here
}

TEST(SettingsFormDrawn, HoldsEveryFieldOnceAndItsUntouchedEntriesApplyUnchanged) {
  const Json saved = Json::parse(R"({"theme":"ember","font_size":20,"compact":true,"hotkey":"alt+f9"})");
  DrawnForm form = settings_form(saved);
  const FixedMeasure m;
  const FormSize size = form.layout(m);
  const auto entries = form.entries();
  EXPECT_EQ(entries.size(), settings_fields().size());
  for (const Field &f : settings_fields()) EXPECT_EQ(entries.count(f.key), 1u) << f.key;
  const FormResult r = apply_form(saved, entries);
  EXPECT_TRUE(r.errors.empty()) << apply_status(r);
  EXPECT_EQ(read_settings(r.settings), read_settings(saved));
  EXPECT_EQ(apply_status(r), "Applied.");
  // A form that fits a 1600x1000 screen, even with letters wider than the real ones.
  EXPECT_LE(size.w, 1600);
  EXPECT_LE(size.h, 1000);

  form.set_value("font_size", "9000");
  form.set_value("compact", "0");
  const FormResult bad = apply_form(saved, form.entries());
  EXPECT_EQ(apply_status(bad), "Not taken: Font size: between 8 and 48");
  EXPECT_EQ(bad.settings["compact"], false);
  fill_settings_form(form, bad.settings);
  EXPECT_EQ(form.entries().at("font_size"), "20");
}

}  // namespace
}  // namespace veskar::overlay::ui
