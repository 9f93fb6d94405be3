// The application object as the window meets it: rows built from the view and the preferences, and the
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // fixtures name only the fields that matter
// window's commands carried out (stored, saved, the rows rebuilt) with no way back into the window.
#include <gtest/gtest.h>

#include "core/application.h"
#include "core/i18n/language.h"
#include "core/i18n/tr.h"
#include "core/rows.h"
#include "test_dirs.h"

namespace veskar::overlay {
namespace {

TEST(TalkingNow, NamesEveryoneTalkingWithTheirChannel) {
  PluginView v;
  v.local_ch = 3;
  v.users = {{7, {.name = "zed", .ch = 3}},
             {9, {.name = "Bo", .ch = 4}},
             {11, {.name = "Di", .ch = 6}},
             {12, {.ch = 4}}};
  v.channels = {{3, "Lobby"}, {4, "Raid"}};
  v.talking = {7, 9, 11, 12, 40};  // 12 has no name, 40 no users entry
  EXPECT_EQ(talking_now(v),
            (std::map<std::string, std::string>{{"zed", "Lobby"}, {"Bo", "Raid"}, {"Di", ""}}));
  EXPECT_TRUE(talking_now(PluginView{}).empty());
}

TEST(Application, CommandsChangeTheStoredPreferencesAndTellTheListeners) {
  test::TempDir dir;
  Logger logger(dir.path());
  Application app(dir.path(), std::nullopt, logger);
  std::vector<RowModel> seen;
  app.on_rows([&](const RowModel &rows) { seen.push_back(rows); });
  Parts told = PART_NONE;
  app.subscribe(PART_ROWS, [&](const Settings &, Parts changed) { told |= changed; });

  // Without a view nobody is known: a command for an unknown person changes nothing.
  app.execute(PriorityCommand{5, true});
  app.execute(NicknameCommand{5, "Boss"});
  EXPECT_EQ(told, PART_NONE);
  EXPECT_TRUE(app.config().at("priority").empty());

  Json corner = app.config();
  corner["position"] = "bottom_right";
  app.apply_settings(corner);
  EXPECT_EQ(app.settings().position, "bottom_right");
  app.execute(MoveCommand{300, 400});
  EXPECT_EQ(app.settings().x, 300);
  EXPECT_EQ(app.settings().position, "free") << "a drag leaves the corner preset";
  SettingsStore store(dir.path());
  EXPECT_EQ(store.load_cfg().at("y"), 400);
  EXPECT_EQ(store.load_cfg().at("position"), "free");

  Json form = app.config();
  form["font_size"] = 20;
  form["speak_timeout"] = 9;
  app.apply_settings(form);
  EXPECT_EQ(app.settings().font_size, 20);
  EXPECT_EQ(told, PART_LOOK | PART_ROWS) << "a listener of the rows hears of a change that touches them";
  EXPECT_EQ(store.load_cfg().at("speak_timeout"), 9);

  // A form made from a damaged file (a theme that is not text) is applied, not thrown at the window.
  form["theme"] = 7;
  form["font_size"] = 22;
  app.apply_settings(form);
  EXPECT_EQ(app.settings().font_size, 22);
  EXPECT_EQ(app.settings().theme, "default");
}

// The language: the setting applied at once (listeners of the texts told, the choice saved), "system"
// following the system's own languages, and a saved choice in force from the start.
TEST(Application, TheLanguageSettingAppliesAtOnceAndFollowsTheSystem) {
  test::TempDir dir;
  Logger logger(dir.path());
  i18n::set_catalog_dir(VESKAR_CATALOG_DIR);
  const std::string system = i18n::choose_language(i18n::FOLLOW_SYSTEM, i18n::system_ui_languages());
  {
    Application app(dir.path(), std::nullopt, logger);
    EXPECT_EQ(i18n::ui_language(), system) << "no choice yet: the system's language";
    Parts told = PART_NONE;
    app.subscribe(PART_TEXTS, [&](const Settings &, Parts changed) { told |= changed; });
    Json form = app.config();
    form["language"] = system == "de" ? "ru" : "de";
    app.apply_settings(form);
    EXPECT_EQ(told, PART_TEXTS);
    EXPECT_EQ(i18n::ui_language(), form["language"].get<std::string>());
    EXPECT_EQ(i18n::tr("tray.quit"), system == "de" ? "Выход" : "Beenden");
    form["language"] = "pl";
    app.apply_settings(form);
  }
  EXPECT_EQ(SettingsStore(dir.path()).load_cfg().at("language"), "pl");
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language("en", error));
  {
    Application app(dir.path(), std::nullopt, logger);
    EXPECT_EQ(i18n::ui_language(), "pl") << "the saved choice from the start";
    Json form = app.config();
    form["language"] = i18n::FOLLOW_SYSTEM;
    app.apply_settings(form);
    EXPECT_EQ(i18n::ui_language(), system);
  }
  ASSERT_TRUE(i18n::set_ui_language("en", error));
}

}  // namespace
}  // namespace veskar::overlay
