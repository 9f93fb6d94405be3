#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Every text of every catalog laid out by pango in the boxes the painter gives it, at the default size
// and at DPI 144 (scale 1.5): none may be cut. And the overlay's screenshots in German and Russian.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "../every_text.h"
#include "cairo_frame.h"
#include "core/i18n/catalog.h"
#include "core/i18n/language.h"
#include "core/i18n/tr.h"
#include "pixels.h"
#include "ui/core/clan_form.h"
#include "ui/core/form_dialogs.h"
#include "ui/x11/cairo_canvas.h"

namespace veskar::overlay::ui {
namespace {

SurfacePtr draw(CairoCanvas &canvas, Noting &noting, Scene &scene, float scale,
                std::vector<std::string> &cut) {
  const SizeF size = scene.measure(canvas);
  SurfacePtr s = test::cairo_frame(canvas, size.w, size.h, scale, [&] { scene.paint(noting); });
  cut.insert(cut.end(), canvas.cut_texts().begin(), canvas.cut_texts().end());
  return s;
}

// Every state that shows one of the painter's catalog texts, drawn at `scale`; the texts cut are returned.
std::vector<std::string> draw_every_text(CairoCanvas &canvas, Noting &noting, float scale) {
  std::vector<std::string> cut;
  every_text_scene([&](Scene &s) { draw(canvas, noting, s, scale, cut); });
  return cut;
}

// The interface switched to `lang`, and its catalog read on its own to know what each text must be.
void use_language(const i18n::Language &lang, std::optional<i18n::Catalog> &catalog) {
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language(lang.code, error)) << error;
  catalog = i18n::Catalog::load(
      std::filesystem::path(VESKAR_CATALOG_DIR) / (std::string(lang.code) + ".json"), error);
  ASSERT_TRUE(catalog) << error;
}

TEST(TranslationFit, EveryTextOfEveryCatalogFitsItsBoxAtBothScales) {
  CairoCanvas canvas(UI_FONTS_DIR);
  ASSERT_TRUE(canvas.ok()) << canvas.error();
  i18n::set_catalog_dir(VESKAR_CATALOG_DIR);
  for (const i18n::Language &lang : i18n::languages()) {
    std::optional<i18n::Catalog> catalog;
    ASSERT_NO_FATAL_FAILURE(use_language(lang, catalog));
    for (const float scale : {1.0f, 1.5f}) {
      SCOPED_TRACE(std::string(lang.code) + " at scale " + std::to_string(scale));
      Noting noting(canvas);
      for (const std::string &text : draw_every_text(canvas, noting, scale)) ADD_FAILURE() << "cut: " << text;
      // Each of the painter's texts was among those drawn (the window's own are the settings window's).
      for (const auto &[key, entry] : catalog->entries()) {
        const std::string area = key.substr(0, key.find('.'));
        if (area == "tray" || area == "prompt" || area == "settings" || area == "clan") continue;
        if (entry.plural() || !i18n::placeholders(entry.text).empty()) continue;  // drawn filled in
        const std::string &want = entry.text;
        const bool drawn = std::any_of(noting.drawn.begin(), noting.drawn.end(), [&](const std::string &d) {
          return d.find(want) != std::string::npos;  // a channel's name comes with its time
        });
        EXPECT_TRUE(drawn) << key << " never drawn: " << entry.text;
      }
    }
  }
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language("en", error));
}

// The overlay with its notice and a person's card, in German and in Russian, kept as
// build/screenshots/cairo-card-<lang>.png: their own texts in place of the English ones, none cut.
TEST(TranslationFit, ScreenshotsInGermanAndRussian) {
  CairoCanvas canvas(UI_FONTS_DIR);
  ASSERT_TRUE(canvas.ok()) << canvas.error();
  i18n::set_catalog_dir(VESKAR_CATALOG_DIR);
  std::map<std::string, SurfacePtr> shots;
  for (const char *lang : {"en", "de", "ru"}) {
    std::string error;
    ASSERT_TRUE(i18n::set_ui_language(lang, error)) << error;
    Scene scene;
    ASSERT_TRUE(card_scene_with_ranking(scene, canvas));
    Noting noting(canvas);
    std::vector<std::string> cut;
    SurfacePtr s = draw(canvas, noting, scene, 1.5f, cut);
    for (const std::string &text : cut) ADD_FAILURE() << lang << ": cut: " << text;
    EXPECT_TRUE(noting.drawn.count(i18n::tr("notice.plugin_outdated"))) << lang;
    EXPECT_TRUE(noting.drawn.count(i18n::tr("stats.title"))) << lang;
    std::filesystem::create_directories(SCREENSHOT_DIR);
    cairo_surface_write_to_png(s.get(),
                               (std::string(SCREENSHOT_DIR) + "/cairo-card-" + lang + ".png").c_str());
    shots[lang] = std::move(s);
  }
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language("en", error));
  // The same scene in another language: the same size (the rows do not move) but other letters.
  for (const char *lang : {"de", "ru"}) {
    cairo_surface_t *a = shots["en"].get(), *b = shots[lang].get();
    ASSERT_EQ(cairo_image_surface_get_width(a), cairo_image_surface_get_width(b)) << lang;
    int differ = 0;
    const int w = cairo_image_surface_get_width(a);
    const int h = std::min(cairo_image_surface_get_height(a), cairo_image_surface_get_height(b));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) differ += test::pixel(a, x, y).a != test::pixel(b, x, y).a;
    EXPECT_GT(differ, 500) << lang << ": its texts drawn, not English";
  }
}

// The settings form with its Clan section on a 1024x600 screen at scale 1 and 1.5, in every catalog: it
// lies on the screen (its fields scroll when they must), every control inside its width, and none of its
// texts is cut: the labels, the choices' texts, the help lines, the buttons, and each of the link's
// status lines in the section.
TEST(TranslationFit, TheSettingsFormFitsASmallScreenInEveryCatalog) {
  CairoCanvas canvas(UI_FONTS_DIR);
  ASSERT_TRUE(canvas.ok()) << canvas.error();
  i18n::set_catalog_dir(VESKAR_CATALOG_DIR);
  const Rect screen{0, 0, 1024, 600};
  for (const i18n::Language &lang : i18n::languages()) {
    std::optional<i18n::Catalog> catalog;
    ASSERT_NO_FATAL_FAILURE(use_language(lang, catalog));
    // Every status line the section can show, its placeholders filled as the link fills them.
    const i18n::Args args = {{"member", "Marrow"},
                             {"clan", "Iron Wolves"},
                             {"page", "https://hub.example.org/link"},
                             {"code", "BCDF-GHJK"},
                             {"error", "connection refused"},
                             {"seconds", "30"},
                             {"reason", "invalid_grant"},
                             {"status", "404"}};
    std::vector<ClanSectionView> views = {clan_section_unavailable()};
    for (const auto &[key, entry] : catalog->entries()) {
      if (key.rfind("clan.", 0) != 0 || entry.plural()) continue;
      ClanSectionView v;
      v.address = "https://hub.example.org";
      v.status = i18n::tr(key, args);
      views.push_back(v);
    }
    ClanSectionView linking{"https://hub.example.org",
                            false,
                            "BCDF-GHJK",
                            "https://hub.example.org/link?code=BCDF-GHJK",
                            i18n::tr("clan.enter_code", args),
                            false,
                            true,
                            true,
                            false};
    ClanSectionView linked{"https://hub.example.org",
                           false,
                           "",
                           "",
                           i18n::tr("clan.linked_as", args),
                           false,
                           false,
                           false,
                           true};
    views.push_back(linking);
    views.push_back(linked);
    for (const float scale : {1.0f, 1.5f}) {
      SCOPED_TRACE(std::string(lang.code) + " at scale " + std::to_string(scale));
      const FormSize room = dialog_room(screen, scale);
      const int columns = settings_columns_for(room.w);
      for (const ClanSectionView &view : views) {
        DrawnForm form = settings_form(Json::object(), columns, true);
        show_clan_section(form, view);
        form.set_status(i18n::tr("settings.defaults_filled"));
        // Laid out whole, every text drawn where it would be once scrolled to.
        const FormSize whole = form.layout(canvas);
        SurfacePtr s = test::cairo_frame(canvas, whole.w, whole.h, scale, [&] { form.paint(canvas); });
        for (const std::string &text : canvas.cut_texts()) ADD_FAILURE() << "cut: " << text;
        // Kept to look at: the whole form, linking, in German and Russian on the small screen.
        if (view == linking && scale == 1.0f &&
            (std::string(lang.code) == "de" || std::string(lang.code) == "ru")) {
          std::filesystem::create_directories(SCREENSHOT_DIR);
          cairo_surface_write_to_png(
              s.get(), (std::string(SCREENSHOT_DIR) + "/cairo-settings-form-" + lang.code + ".png").c_str());
        }
        // In the room the screen leaves it.
        form.set_max_height(room.h);
        const FormSize size = form.layout(canvas);
        EXPECT_LE(size.w, room.w) << columns << " columns";
        EXPECT_LE(size.h, room.h);
        for (const char *key : {CLAN_ADDRESS_KEY, CLAN_LINK_BUTTON, CLAN_UNLINK_BUTTON, CLAN_OPEN_BUTTON,
                                CLAN_CANCEL_BUTTON, CLOSE_BUTTON, APPLY_BUTTON, DEFAULTS_BUTTON}) {
          const DrawnForm::Control *c = form.control(key);
          ASSERT_NE(c, nullptr) << key;
          if (c->hidden) continue;
          EXPECT_GE(c->box.x, 0) << key;
          EXPECT_LE(c->box.right(), size.w) << key;
        }
        if (HasFailure()) break;  // one view's faults say enough
      }
    }
  }
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language("en", error));
}

}  // namespace
}  // namespace veskar::overlay::ui
