// The line editor and the drawn forms (nickname prompt, settings form) as keys and clicks drive them.
#include <gtest/gtest.h>

#include "core/settings_table.h"
#include "ui/core/clan_form.h"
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

// A form taller than its room: the fields scroll above buttons that stay put, the focus brings its
// field into view, and a field scrolled under the buttons' band takes no click there.
TEST(DrawnForm, FieldsTallerThanTheRoomScrollAboveFixedButtons) {
  DrawnForm f;
  for (int i = 0; i < 30; ++i) {
    std::string key = "f";  // not "f" + ...: GCC 12 warns falsely (-Wrestrict) on that
    key += std::to_string(i);
    f.add_text(key, "Field", "");
  }
  f.add_button("apply", "Apply", DrawnForm::Role::accept);
  f.set_max_height(300);
  const FixedMeasure m;
  const FormSize size = f.layout(m);
  EXPECT_LE(size.h, 300);
  ASSERT_GT(f.scroll_range(), 0);
  const DrawnForm::Control *apply = f.control("apply"), *last = f.control("f29");
  const RectF apply_at = f.shown_box(*apply);
  EXPECT_LE(apply_at.bottom(), size.h);
  // f29 lies below the room: a click where it would be meets the buttons' band, not the field.
  EXPECT_GT(last->box.y, apply_at.y);
  f.press(last->box.x + 2, apply_at.y - 2);
  EXPECT_NE(f.focused()->key, "f29");
  for (int i = 0; i < 29; ++i) f.key(vk(VK_KEY_TAB));
  EXPECT_EQ(f.focused()->key, "f29");
  EXPECT_LT(f.shown_box(*last).bottom(), apply_at.y) << "the focused field scrolled into view";
  EXPECT_EQ(f.shown_box(*apply).y, apply_at.y) << "the buttons stay";
  EXPECT_EQ(f.press(f.shown_box(*last).x + 2, f.shown_box(*last).y + 2).kind,
            DrawnForm::Action::Kind::redraw);
  EXPECT_EQ(f.focused()->key, "f29");
  // The wheel goes back to the top and no further.
  EXPECT_EQ(f.wheel(-1e4f).kind, DrawnForm::Action::Kind::redraw);
  EXPECT_EQ(f.scroll(), 0);
  EXPECT_EQ(f.wheel(-10).kind, DrawnForm::Action::Kind::none);
  // Without a limit nothing scrolls.
  f.set_max_height(0);
  f.layout(m);
  EXPECT_EQ(f.scroll_range(), 0);
}

TEST(SettingsFormDrawn, TakesAsManyColumnsAsTheScreenHasRoomFor) {
  struct Case {
    float width;
    int columns;
  } cases[] = {{2000, 4}, {1408, 4}, {1407, 3}, {1024, 2}, {1024 / 1.5f, 1}, {200, 1}};
  const FixedMeasure m;
  for (const Case &c : cases) {
    EXPECT_EQ(settings_columns_for(c.width), c.columns) << c.width;
    DrawnForm form = settings_form(Json::object(), c.columns, true);
    const FormSize size = form.layout(m);
    if (c.width >= 600) {  // 200: no form is that narrow
      EXPECT_LE(size.w, c.width) << c.width;
    }
    EXPECT_NE(form.control(CLAN_ADDRESS_KEY), nullptr);
    EXPECT_EQ(form.entries().size(), settings_fields().size() + 1) << "the settings and the hub's address";
  }
}

// The Clan section as each state of the link shows it: only the buttons offered are there to click or
// tab to, the address takes typing only while unlinked and keeps what was typed.
TEST(ClanLinkDrawnSection, OffersOnlyWhatTheLinksStateAllows) {
  DrawnForm form;
  add_clan_section(form, 0);
  form.add_button(CLOSE_BUTTON, "Close", DrawnForm::Role::cancel);
  const FixedMeasure m;
  auto buttons = [&] {
    form.layout(m);
    std::string out;
    for (const char *b : {CLAN_LINK_BUTTON, CLAN_UNLINK_BUTTON, CLAN_OPEN_BUTTON, CLAN_CANCEL_BUTTON}) {
      const DrawnForm::Control *c = form.control(b);
      if (c->hidden) continue;
      const RectF at = form.shown_box(*c);
      EXPECT_EQ(form.press(at.x + 2, at.y + 2).button, b);
      out += std::string(out.empty() ? "" : " ") + b;
    }
    return out;
  };
  ClanSectionView unlinked;
  unlinked.status = "This PC is no longer linked to Wolves";
  show_clan_section(form, unlinked);
  EXPECT_EQ(buttons(), "clan_form.link");
  EXPECT_EQ(form.control(CLAN_STATUS_KEY)->label, unlinked.status);
  EXPECT_TRUE(form.control(CLAN_CODE_KEY)->hidden);
  form.focus(CLAN_ADDRESS_KEY);
  form.key(typed("https://hub.example"));
  show_clan_section(form, unlinked);  // a status change while he types keeps his text
  EXPECT_EQ(form.entries().at(CLAN_ADDRESS_KEY), "https://hub.example");

  ClanSectionView linking{"https://hub",
                          false,
                          "BCDF-GHJK",
                          "https://hub/link?code=BCDF-GHJK",
                          "Open https://hub/link and enter the code BCDF-GHJK.",
                          false,
                          true,
                          true,
                          false};
  form.focus(CLAN_LINK_BUTTON);
  show_clan_section(form, linking);
  EXPECT_EQ(form.focused()->key, CLAN_OPEN_BUTTON) << "Link's focus goes to what takes its place";
  EXPECT_EQ(buttons(), "clan_form.open clan_form.cancel");
  EXPECT_EQ(form.control(CLAN_CODE_KEY)->label, "BCDF-GHJK");
  EXPECT_EQ(form.entries().at(CLAN_ADDRESS_KEY), "https://hub") << "the address the link uses";
  form.focus(CLAN_ADDRESS_KEY);
  EXPECT_EQ(form.key(typed("x")).kind, DrawnForm::Action::Kind::none) << "read only while linking";

  ClanSectionView linked{"https://hub", false, "", "", "Linked as alice (Wolves)", false, false, false, true};
  form.focus(CLAN_CANCEL_BUTTON);
  show_clan_section(form, linked);
  EXPECT_EQ(buttons(), "clan_form.unlink");
  ASSERT_NE(form.focused(), nullptr);
  EXPECT_FALSE(form.focused()->hidden) << "the focus left the button that went";
  for (int i = 0; i < 6; ++i) {
    form.key(vk(VK_KEY_TAB));
    EXPECT_FALSE(form.focused()->hidden);
  }
  EXPECT_TRUE(is_clan_button(CLAN_UNLINK_BUTTON));
  EXPECT_FALSE(is_clan_button(CLOSE_BUTTON));
}

}  // namespace
}  // namespace veskar::overlay::ui
