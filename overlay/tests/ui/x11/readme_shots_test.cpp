#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The overlay's own pixels laid over a bright and a dark game-like scene on a 1280x720 screen, as a
// player sees them: the usual raid channel, Mumble without a server, a 60-person channel that fits the
// screen, and a person's card opened near the right edge. Each picture is kept in build/screenshots/
// (readme-*.png; the README's pictures in docs/screenshots/ are copies) and checked to lie whole on the
// screen.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "../demo_view.h"
#include "ui/core/scene.h"
#include "ui/x11/cairo_canvas.h"

namespace veskar::overlay::ui {
namespace {

constexpr int SCREEN_W = 1280, SCREEN_H = 720;

// A sunny snowfield or a night scene: broad gradients and a few shapes, like a game's frame behind the
// overlay.
SurfacePtr game(bool bright) {
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SCREEN_W, SCREEN_H));
  CairoPtr cr(cairo_create(s.get()));
  cairo_pattern_t *sky = cairo_pattern_create_linear(0, 0, 0, SCREEN_H * 0.62);
  if (bright) {
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.35, 0.62, 0.93);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.86, 0.93, 1.0);
  } else {
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.02, 0.03, 0.06);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.10, 0.13, 0.22);
  }
  cairo_set_source(cr.get(), sky);
  cairo_paint(cr.get());
  cairo_pattern_destroy(sky);
  // A sun or a moon.
  cairo_arc(cr.get(), SCREEN_W * 0.72, SCREEN_H * 0.2, bright ? 60 : 28, 0, 2 * M_PI);
  cairo_set_source_rgb(cr.get(), bright ? 1.0 : 0.82, bright ? 0.98 : 0.85, bright ? 0.85 : 0.9);
  cairo_fill(cr.get());
  // Hills, then the ground: snow by day, dark earth with lit windows by night.
  cairo_move_to(cr.get(), 0, SCREEN_H * 0.6);
  for (int x = 0; x <= SCREEN_W; x += 40)
    cairo_line_to(cr.get(), x, SCREEN_H * (0.56 + 0.05 * std::sin(x / 150.0)));
  cairo_line_to(cr.get(), SCREEN_W, SCREEN_H);
  cairo_line_to(cr.get(), 0, SCREEN_H);
  cairo_close_path(cr.get());
  if (bright)
    cairo_set_source_rgb(cr.get(), 0.97, 0.98, 0.99);
  else
    cairo_set_source_rgb(cr.get(), 0.05, 0.06, 0.05);
  cairo_fill(cr.get());
  for (int i = 0; i < 9; ++i) {
    const double x = 90 + i * 131, y = SCREEN_H * 0.7 + (i % 3) * 40;
    cairo_rectangle(cr.get(), x, y, bright ? 46 : 10, bright ? 18 : 12);
    if (bright)
      cairo_set_source_rgb(cr.get(), 0.84, 0.89, 0.94);  // drifts
    else
      cairo_set_source_rgb(cr.get(), 0.98, 0.72, 0.3);  // lit windows
    cairo_fill(cr.get());
  }
  return s;
}

struct Shot {
  int x = 0, y = 0, w = 0, h = 0;  // where the overlay's surface lies on the screen
};

class ReadmeShots : public ::testing::Test {
 protected:
  CairoCanvas canvas{UI_FONTS_DIR};

  // The scene drawn at (x, y) of the screen (its surface starting left_extent further left), laid over
  // the game with its own alpha, saved as build/screenshots/readme-<name>.png.
  Shot take(Scene &scene, int x, int y, bool bright, const std::string &name) {
    const SizeF size = scene.measure(canvas);
    Shot shot{x - static_cast<int>(scene.left_extent()), y, static_cast<int>(std::ceil(size.w)),
              static_cast<int>(std::ceil(size.h))};
    SurfacePtr overlay(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, shot.w, shot.h));
    EXPECT_TRUE(canvas.begin(overlay.get(), 1)) << canvas.error();
    canvas.clear();
    scene.paint(canvas);
    canvas.end();
    SurfacePtr screen = game(bright);
    CairoPtr cr(cairo_create(screen.get()));
    cairo_set_source_surface(cr.get(), overlay.get(), shot.x, shot.y);
    cairo_paint(cr.get());
    cairo_surface_flush(screen.get());
    std::filesystem::create_directories(SCREENSHOT_DIR);
    EXPECT_EQ(cairo_surface_write_to_png(screen.get(),
                                         (std::string(SCREENSHOT_DIR) + "/readme-" + name + ".png").c_str()),
              CAIRO_STATUS_SUCCESS);
    EXPECT_GE(shot.x, 0) << name;
    EXPECT_GE(shot.y, 0) << name;
    EXPECT_LE(shot.x + shot.w, SCREEN_W) << name << ": past the screen's right edge";
    EXPECT_LE(shot.y + shot.h, SCREEN_H) << name << ": past the screen's bottom";
    return shot;
  }
};

RowModel raid_rows() {
  DemoPrefs prefs;
  prefs.nicknames["h-marrow"] = "Tank";
  prefs.priority["h-marrow"] = 0;
  prefs.audio_prefs["h-marrow"] = {false, 6};
  return rows_for(demo_view(), prefs);
}

TEST_F(ReadmeShots, TheUsualChannelOverABrightAndADarkGame) {
  for (const bool bright : {true, false}) {
    Scene scene;
    scene.set_look(look_from(Json::object()));
    scene.set_rows(raid_rows());
    scene.set_room(SCREEN_H - 60.f);
    take(scene, 40, 60, bright, bright ? "bright" : "dark");
  }
}

TEST_F(ReadmeShots, MumbleWithoutAServerSaysSo) {
  Scene scene;
  scene.set_look(look_from(Json::object()));
  RowModel rows;
  rows.connected = true;
  rows.no_server = true;
  scene.set_rows(rows);
  const Shot shot = take(scene, 40, 60, false, "not-connected");
  EXPECT_GT(shot.w, 150) << "the status line is there";
  EXPECT_GT(shot.h, 20);
}

// Sixty people on a 720 px screen: the user's three columns and small rows list everyone; one column of
// normal rows keeps who matters and says how many more there are.
TEST_F(ReadmeShots, ASixtyPersonChannelFitsTheScreen) {
  PluginView v;
  v.plugin_connected = true;
  v.local_audio = true;
  v.local_sess = 1;
  v.local_ch = 10;
  v.channels = {{10, "Siege of the North Gate"}};
  const char *names[] = {"Ash",   "Brann",  "Corin", "Dell",   "Edda",
                         "Finch", "Garrow", "Hale",  "Isolde", "Jory"};
  for (std::uint32_t id = 1; id <= 60; ++id)
    v.users[id] = {std::string(names[id % 10]) + " " + std::to_string(id), 10, false, false, "", false};
  v.talking = {7, 33, 58};
  v.whisper_shout = {21};
  for (const bool columns : {true, false}) {
    Json settings = Json::object();
    if (columns) settings = {{"columns", 3}, {"row_size", "small"}};
    Scene scene;
    scene.set_look(look_from(settings));
    scene.set_rows(rows_for(v));
    scene.set_room(SCREEN_H - 40.f - 20.f);
    take(scene, 30, 40, columns, columns ? "crowd" : "crowd-one-column");
    if (columns) {
      EXPECT_EQ(scene.rows().local.size(), 60u);
      EXPECT_EQ(scene.rows().hidden, 0);
    } else {
      EXPECT_GT(scene.rows().hidden, 0);
    }
  }
}

TEST_F(ReadmeShots, ACardNearTheRightEdgeOpensOnTheLeft) {
  Scene scene;
  scene.set_look(look_from(Json::object()));
  scene.set_rows(raid_rows());
  scene.set_edit(true);
  const int x = SCREEN_W - 250, y = 80;
  scene.set_room(SCREEN_H - y, SCREEN_W - x, x);
  scene.measure(canvas);
  for (int py = 0; py < 300; py += 2) {
    const Hit hit = scene.hit(12, static_cast<float>(py));
    if (hit.kind != Hit::Kind::person) continue;
    scene.open_card(card_of(scene.rows().local[hit.person], true), py - 8.f);
    break;
  }
  ASSERT_TRUE(scene.card());
  scene.measure(canvas);
  EXPECT_GT(scene.left_extent(), 0) << "the card opened on the left";
  take(scene, x, y, false, "card-right-edge");
}

}  // namespace
}  // namespace veskar::overlay::ui
