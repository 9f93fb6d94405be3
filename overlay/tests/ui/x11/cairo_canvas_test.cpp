#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The cairo canvas drawing the portable painter's scenes into an image surface, read back pixel by pixel:
// the same marks the Windows window's screenshots are checked for, scaling, text cut and wrapped, font
// fallback for other scripts, and kept row pictures that reproduce the drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "../slider_by_hit.h"
#include "cairo_frame.h"
#include "demo_scene.h"
#include "pixels.h"
#include "ui/x11/cairo_canvas.h"

namespace veskar::overlay::ui {
namespace {

using test::cairo_frame;
using test::count_near;
using test::hex;
using test::pixel;

// One frame of the scene; with a name it is kept as build/screenshots/cairo-<name>.png to look at.
SurfacePtr render(CairoCanvas &canvas, Scene &scene, float scale, const char *name = nullptr) {
  const SizeF size = scene.measure(canvas);
  SurfacePtr s = cairo_frame(canvas, size.w, size.h, scale, [&] { scene.paint(canvas); });
  if (name) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    cairo_surface_write_to_png(s.get(), (std::string(SCREENSHOT_DIR) + "/cairo-" + name + ".png").c_str());
  }
  return s;
}

SurfacePtr blank(int w, int h) {
  return SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
}

// Ink: pixels with any coverage, inside and outside a box.
struct Ink {
  int inside = 0, outside = 0, top = 1 << 30, bottom = -1, right = -1, coloured = 0;
};
Ink ink(cairo_surface_t *s, const RectF &box) {
  Ink k;
  for (int y = 0; y < cairo_image_surface_get_height(s); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
      const test::Px p = pixel(s, x, y);
      if (p.a < 40) continue;
      if (box.contains(x + 0.5f, y + 0.5f)) {
        ++k.inside;
        k.top = std::min(k.top, y);
        k.bottom = std::max(k.bottom, y);
        k.right = std::max(k.right, x);
        if (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 60) ++k.coloured;
      } else {
        ++k.outside;
      }
    }
  return k;
}

class CairoCanvasTest : public ::testing::Test {
 protected:
  CairoCanvas canvas{UI_FONTS_DIR};

  // The rows as paint_rows draws them at scale 1, on a surface of the layout's whole points and two
  // pixels taller, so that the checks may look a pixel past a row's box.
  SurfacePtr rows_frame(const Layout &layout, const RowModel &rows, const Look &look) {
    return cairo_frame(canvas, static_cast<int>(layout.width), static_cast<int>(layout.height) + 2, 1,
                       [&] { paint_rows(canvas, layout, rows, look); });
  }
};

TEST_F(CairoCanvasTest, DrawsWithInterFromTheProgramsFontsFolder) {
  ASSERT_TRUE(canvas.ok()) << canvas.error();
  EXPECT_EQ(canvas.family(), "Inter");
  EXPECT_TRUE(canvas.private_fonts());
  // A folder without fonts still draws, with whatever fontconfig offers.
  CairoCanvas bare("/nonexistent");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_FALSE(bare.private_fonts());
  EXPECT_GT(bare.text_width("Kestrel", 16, 400), 20);
}

// The marks the Windows screenshots are checked for: the talk colour on the talking person, the red of a
// muted icon, translucent pills with clear space around them, and in edit mode the toolbar on top.
TEST_F(CairoCanvasTest, DemoViewShowsTheSameMarksAsTheOtherWindow) {
  Scene scene;
  ASSERT_TRUE(demo_scene(scene, "view", canvas));
  SurfacePtr s = render(canvas, scene, 1, "view");
  const int w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
  ASSERT_GE(w, 200);
  ASSERT_GE(h, 150);
  EXPECT_GT(count_near(s.get(), 0, 0, w, h, hex("#00f0ff")), 40) << "talking person's mark";
  EXPECT_GT(count_near(s.get(), 0, 0, w, h, hex("#e8252c")), 20) << "muted icon";
  int clear = 0, translucent = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = pixel(s.get(), x, y).a;
      clear += a == 0;
      translucent += a > 100 && a < 250;
    }
  EXPECT_GT(clear, w * h / 10) << "space between and beside the pills";
  EXPECT_GT(translucent, w * h / 10) << "the pills let the game show through";

  Scene edit;
  ASSERT_TRUE(demo_scene(edit, "edit", canvas));
  SurfacePtr e = render(canvas, edit, 1, "edit");
  const RectF done = tool_button_rect(ToolButton::done);
  EXPECT_GT(count_near(e.get(), static_cast<int>(done.x), static_cast<int>(done.y), static_cast<int>(done.w),
                       static_cast<int>(done.h), hex("#00f0ff"), 40, 64),
            15)
      << "edit toolbar with its accent Done button";
  int bar = 0;
  for (int y = 0; y < static_cast<int>(TOOLBAR_H); ++y)
    for (int x = 0; x < static_cast<int>(done.right()); ++x) bar += pixel(e.get(), x, y).a > 100;
  EXPECT_GT(bar, static_cast<int>(done.right() * TOOLBAR_H / 2)) << "the toolbar's body above the rows";
  // The toolbar band above, the edit frame's edge below.
  EXPECT_EQ(cairo_image_surface_get_height(e.get()),
            h + static_cast<int>(TOOLBAR_H + TOOLBAR_GAP + EDIT_FRAME_PAD));

  Scene panel;
  ASSERT_TRUE(demo_scene(panel, "panel", canvas));
  SurfacePtr p = render(canvas, panel, 1, "panel");
  int covered = 0;
  for (int y = 0; y < cairo_image_surface_get_height(p.get()); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(p.get()); ++x) covered += pixel(p.get(), x, y).a > 100;
  EXPECT_GT(covered,
            cairo_image_surface_get_width(p.get()) * cairo_image_surface_get_height(p.get()) * 8 / 10)
      << "the panel look covers its box";

  Scene card;
  ASSERT_TRUE(demo_scene(card, "card", canvas));
  ASSERT_TRUE(card.card());
  SurfacePtr c = render(canvas, card, 1, "card");
  EXPECT_GT(count_near(c.get(), 0, 0, 240, cairo_image_surface_get_height(c.get()), hex("#ffbf00")), 40)
      << "deployment notice with its mark";
  EXPECT_GT(count_near(c.get(), 233, 0, cairo_image_surface_get_width(c.get()) - 233,
                       cairo_image_surface_get_height(c.get()), hex("#00f0ff")),
            60)
      << "person's card beside the rows";
}

TEST_F(CairoCanvasTest, ScaleMultipliesDevicePixelsNotTheLayout) {
  Scene scene;
  ASSERT_TRUE(demo_scene(scene, "view", canvas));
  SurfacePtr one = render(canvas, scene, 1);
  SurfacePtr two = render(canvas, scene, 2);
  EXPECT_NEAR(cairo_image_surface_get_width(two.get()), 2 * cairo_image_surface_get_width(one.get()), 1);
  const auto talk = [](cairo_surface_t *s) {
    return count_near(s, 0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
                      hex("#00f0ff"));
  };
  const double ratio = static_cast<double>(talk(two.get())) / std::max(1, talk(one.get()));
  EXPECT_GT(ratio, 3.0);
  EXPECT_LT(ratio, 5.0);
}

TEST_F(CairoCanvasTest, OneLineTextIsCutInsideItsBoxAndWrappedTextTakesLines) {
  const std::string name = "Brannock of the Very Long Name That Does Not Fit";
  EXPECT_GT(canvas.text_width(name, 16, 400), 200);
  EXPECT_GT(canvas.text_width(name, 16, 700), canvas.text_width(name, 16, 400)) << "weight reaches the face";
  EXPECT_EQ(canvas.text_width("", 16, 400), 0);

  const RectF box{20, 10, 100, 24};
  SurfacePtr s = cairo_frame(canvas, 200, 60, 1, [&] {
    canvas.text(name, box, {16, 400, Color{1, 1, 1, 1}, Align::left, false});
  });
  Ink cut = ink(s.get(), box);
  EXPECT_GT(cut.inside, 50);
  EXPECT_EQ(cut.outside, 0) << "nothing drawn past the box";
  EXPECT_GT(cut.right, 105) << "the text runs to the box's end, where the ellipsis stands";

  const RectF tall{20, 10, 100, 100};
  SurfacePtr w = cairo_frame(canvas, 200, 120, 1, [&] {
    canvas.text(name, tall, {16, 400, Color{1, 1, 1, 1}, Align::left, true});
  });
  Ink wrapped = ink(w.get(), tall);
  EXPECT_EQ(wrapped.outside, 0);
  EXPECT_GT(wrapped.bottom - wrapped.top, 40) << "three or more lines";
  EXPECT_GT(wrapped.top, 12) << "centred vertically, not stuck to the top";
}

TEST_F(CairoCanvasTest, OtherScriptsAndEmojiFindAFace) {
  for (const char *text :
       {"\xe6\xbc\xa2\xe5\xad\x97", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "\xf0\x9f\x98\x80"}) {
    const RectF box{0, 0, 120, 40};
    SurfacePtr s = cairo_frame(canvas, 120, 40, 1, [&] {
      canvas.text(text, box, {20, 400, Color{1, 1, 1, 1}, Align::left, false});
    });
    const Ink k = ink(s.get(), box);
    EXPECT_GT(k.inside, 30) << text;
    EXPECT_GT(canvas.text_width(text, 20, 400), 10) << text;
    if (std::string(text) == "\xf0\x9f\x98\x80") {
      EXPECT_GT(k.coloured, 20) << "the emoji in colour";
    }
  }
}

TEST_F(CairoCanvasTest, KeptRowPicturesReproduceTheDrawingAndStayBounded) {
  Scene scene;
  ASSERT_TRUE(demo_scene(scene, "view", canvas));
  SurfacePtr first = render(canvas, scene, 1);
  EXPECT_EQ(canvas.cached_pictures(), 0u) << "a look seen once is drawn, not kept";
  render(canvas, scene, 1);
  const std::size_t kept = canvas.cached_pictures();
  EXPECT_GE(kept, scene.rows().local.size());
  SurfacePtr third = render(canvas, scene, 1);  // from the pictures
  EXPECT_EQ(canvas.cached_pictures(), kept);
  const int w = cairo_image_surface_get_width(first.get()), h = cairo_image_surface_get_height(first.get());
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const test::Px a = pixel(first.get(), x, y), b = pixel(third.get(), x, y);
      if (a.a < 8 && b.a < 8) continue;
      worst = std::max(
          {worst, std::abs(a.a - b.a), std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  EXPECT_LE(worst, 3) << "a copied picture looks like the row drawn afresh";

  // Rows whose look keeps changing cannot pile pictures up.
  for (std::uint64_t i = 0; i < 3 * CairoCanvas::MAX_PICTURES; ++i) {
    SurfacePtr s = blank(50, 50);
    ASSERT_TRUE(canvas.begin(s.get(), 1));
    for (int twice = 0; twice < 2; ++twice)
      canvas.cached(i, {0, 0, 20, 20}, [&] { canvas.fill_round_rect({0, 0, 20, 20}, 4, Color{1, 0, 0, 1}); });
    canvas.end();
    SurfacePtr again = blank(50, 50);
    ASSERT_TRUE(canvas.begin(again.get(), 1));
    canvas.cached(i, {0, 0, 20, 20}, [&] { canvas.fill_round_rect({0, 0, 20, 20}, 4, Color{1, 0, 0, 1}); });
    canvas.end();
  }
  EXPECT_LE(canvas.cached_pictures(), CairoCanvas::MAX_PICTURES + 1);
}

// Each state its own look, not only its own colour: talking rings the row once, whispering and shouting
// twice; a newcomer gets a green bar and no talk colour; a locally muted talker a dimmed ring.
TEST_F(CairoCanvasTest, JoinWhisperAndMutedTalkLookUnlikeTalking) {
  RowModel rows;
  rows.connected = true;
  rows.local = {
      {.id = 1, .key = "t", .label = "Talker", .initials = "T", .talk = Talk::talking},
      {.id = 2, .key = "w", .label = "Whisperer", .initials = "W", .talk = Talk::whisper_shout},
      {.id = 3, .key = "j", .label = "Newcomer", .initials = "N", .joined = true},
      {.id = 4, .key = "m", .label = "Muted", .initials = "M", .talk = Talk::talking, .muted = true}};
  const Look look;
  const Layout layout = layout_rows(rows, look, canvas, 0);
  ASSERT_EQ(layout.items.size(), 4u);
  SurfacePtr s = rows_frame(layout, rows, look);
  cairo_surface_write_to_png(s.get(), (std::string(SCREENSHOT_DIR) + "/cairo-cues.png").c_str());
  const auto in = [&](std::size_t i, const Color &c, int tol = 24) {
    const RectF b = layout.items[i].box;
    return count_near(s.get(), static_cast<int>(b.x), static_cast<int>(b.y) - 1, static_cast<int>(b.w),
                      static_cast<int>(b.h) + 2, c, tol);
  };
  // Rings met going down from above the row's top, through its middle column.
  const auto rings = [&](std::size_t i, const Color &c) {
    const RectF b = layout.items[i].box;
    const int x = static_cast<int>(b.x + b.w / 2);
    int runs = 0;
    bool on = false;
    for (int y = static_cast<int>(b.y) - 1; y < static_cast<int>(b.y) + 9; ++y) {
      const bool hit = count_near(s.get(), x, y, 1, 1, c, 48, 90) > 0;
      runs += hit && !on;
      on = hit;
    }
    return runs;
  };
  EXPECT_GT(in(0, look.accent), 40) << "talking";
  EXPECT_EQ(rings(0, look.accent), 1);
  EXPECT_EQ(rings(1, look.ws), 2) << "whisper or shout: a second ring";
  EXPECT_EQ(in(2, look.accent, 60), 0) << "a join is not drawn in the talk colour";
  EXPECT_GT(in(2, hex("#48c778")), 20) << "the join's green bar";
  EXPECT_EQ(in(3, look.accent), 0) << "a muted person's talking is not drawn at full strength";
  EXPECT_GT(in(3, mix(look.accent, look.user_color, 0.55f)), 20) << "but dimmed";
}

// The overlay's own pixels laid over a white and a black game: every line of text stands 4.5:1 from its
// pill at every opacity and in both styles. The pill is the commonest colour of the text's box, the text
// its pixel farthest from it (a glyph's full-cover core).
TEST_F(CairoCanvasTest, TextReadsOnItsPillOverWhiteAndBlackAtEveryOpacity) {
  RowModel rows;
  rows.connected = true;
  rows.channel = "Highland Hall";
  rows.local = {
      {.id = 1, .key = "m", .label = "Mithril", .initials = "M", .self = true},
      {.id = 2, .key = "h", .label = "Hillbeld", .initials = "H"},
      {.id = 3, .key = "k", .label = "Kilheld", .initials = "K", .talk = Talk::talking},
      {.id = 4, .key = "w", .label = "Whilden", .initials = "W", .talk = Talk::whisper_shout},
      {.id = 5, .key = "d", .label = "Dillham", .initials = "D", .talk = Talk::talking, .muted = true},
      {.id = 6, .key = "j", .label = "Jillbek", .initials = "J", .joined = true}};
  rows.global = {{.id = 7, .label = "Helmold", .initials = "H", .channel = "Hill", .talk = Talk::talking},
                 {.id = 8, .label = "Holbild", .initials = "H", .channel = "Hill"}};
  rows.hidden = 3;
  double worst = 100;
  std::string worst_at;
  for (const char *style : {"transparent", "panel"})
    for (int opacity : {10, 40, 68, 85, 100}) {
      Look look;
      look.style = style;
      look.opacity = opacity / 100.f;
      const Layout layout = layout_rows(rows, look, canvas, 0);
      SurfacePtr s = rows_frame(layout, rows, look);
      const Metrics &m = layout.m;
      for (const Item &it : layout.items) {
        float x = it.box.x + m.pad_x;
        std::string text;
        float size = look.font_size;
        int weight = look.font_weight;
        switch (it.kind) {
          case ItemKind::person:
            x += m.avatar + m.avatar_gap;
            text = rows.local[it.index].label;
            break;
          case ItemKind::global:
            x += m.avatar + m.avatar_gap;
            text = rows.global[it.index].label;
            size = look.global_font_size;
            weight = look.global_font_weight;
            break;
          case ItemKind::channel:
            x = it.box.x + look.channel_padding_left;
            text = rows.channel;
            size = look.channel_font_size;
            weight = look.channel_font_weight;
            break;
          case ItemKind::hidden_count:
            text = "+3 more";
            size = look.font_size * 0.85f;
            weight = 500;
            break;
          default:
            continue;
        }
        const float right = std::min(x + canvas.text_width(text, size, weight), it.box.right() - m.pad_right);
        for (const Color back : {Color{1, 1, 1, 1}, Color{0, 0, 0, 1}}) {
          std::map<std::uint32_t, int> count;
          std::vector<Color> seen;
          for (int y = static_cast<int>(it.box.y) + 3; y < static_cast<int>(it.box.bottom()) - 3; ++y)
            for (int px = static_cast<int>(x); px < static_cast<int>(right); ++px) {
              const test::Px p = pixel(s.get(), px, y);
              const float a = p.a / 255.f;
              const Color c{p.r / 255.f * a + back.r * (1 - a), p.g / 255.f * a + back.g * (1 - a),
                            p.b / 255.f * a + back.b * (1 - a), 1};
              ++count[static_cast<std::uint32_t>(std::lround(c.r * 255)) << 16 |
                      static_cast<std::uint32_t>(std::lround(c.g * 255)) << 8 |
                      static_cast<std::uint32_t>(std::lround(c.b * 255))];
              seen.push_back(c);
            }
          ASSERT_FALSE(count.empty()) << text;
          std::uint32_t mode = 0;
          int most = 0;
          for (const auto &[v, n] : count)
            if (n > most) most = n, mode = v;
          const Color pill{(mode >> 16) / 255.f, ((mode >> 8) & 0xff) / 255.f, (mode & 0xff) / 255.f, 1};
          double best = 1;
          for (const Color &c : seen) best = std::max(best, contrast_ratio(c, pill));
          if (best < worst) {
            worst = best;
            worst_at =
                text + " " + style + " " + std::to_string(opacity) + (back.r > 0 ? " white" : " black");
          }
          EXPECT_GE(best, 4.5) << text << " in " << style << " at opacity " << opacity << " over "
                               << (back.r > 0 ? "white" : "black");
        }
      }
    }
  std::printf("lowest text contrast: %.2f:1 (%s)\n", worst, worst_at.c_str());
}

}  // namespace
}  // namespace veskar::overlay::ui

namespace veskar::overlay::ui {
namespace {

// The music panel in both forms as the windows draw it: the accent of the volume slider filled to its
// level, white text of the title line, one line only in the compact form, and the link button while
// the PC is not linked. Kept as build/screenshots/cairo-music*.png.
TEST_F(CairoCanvasTest, MusicPanelInBothForms) {
  struct Case {
    const char *mode;
    bool compact;
  } cases[] = {{"music", false}, {"music-compact", true}};
  for (const Case &c : cases) {
    Scene scene;
    ASSERT_TRUE(demo_scene(scene, c.mode, canvas)) << c.mode;
    SurfacePtr s = render(canvas, scene, 1, c.mode);
    const RectF box = scene.music_rect();
    const MusicPanel &p = scene.music_panel();
    EXPECT_EQ(box.w, c.compact ? 420 : MUSIC_W) << c.mode;
    EXPECT_EQ(box.h, c.compact ? MUSIC_COMPACT_H : music_height(p)) << c.mode;
    EXPECT_GE(cairo_image_surface_get_height(s.get()), static_cast<int>(box.bottom())) << c.mode;
    // The slider: found through the hit test, the accent left of the knob (70) and not right of it.
    const auto [left, right, top, bottom] = music_slider_by_hit(scene);
    ASSERT_LT(left, right) << c.mode;
    const int knob = static_cast<int>(left + 7 + (right - left - 14) * 0.7f);
    const Color accent = hex("#00f0ff");
    EXPECT_GT(count_near(s.get(), static_cast<int>(left) + 8, static_cast<int>(top),
                         knob - 12 - static_cast<int>(left), static_cast<int>(bottom - top), accent),
              20)
        << c.mode << ": the level filled in the accent";
    EXPECT_LT(count_near(s.get(), knob + 10, static_cast<int>(top), static_cast<int>(right) - knob - 14,
                         static_cast<int>(bottom - top), accent),
              3)
        << c.mode << ": the rest of the track is not";
    // White text: the title (full form) or "title - artist" (compact) near the panel's left.
    const Ink title = ink(s.get(), {box.x + 12, box.y + (c.compact ? 0 : 34), 120, c.compact ? box.h : 20});
    EXPECT_GT(title.inside, 60) << c.mode;
    EXPECT_GT(count_near(s.get(), static_cast<int>(box.x + 12), static_cast<int>(box.y), 150,
                         static_cast<int>(box.h), hex("#ffffff"), 40),
              40)
        << c.mode << ": the title's white";
  }

  // Not linked: the panel says so and offers the link, in the accent's tint.
  Scene scene;
  ASSERT_TRUE(demo_scene(scene, "view", canvas));
  scene.set_music_panel(MusicPanel{});
  scene.set_music(true);
  SurfacePtr s = render(canvas, scene, 1, "music-unlinked");
  const RectF box = scene.music_rect();
  float link_top = -1;
  for (float y = box.y; y < box.bottom() && link_top < 0; y += 1)
    if (scene.hit(box.x + box.w / 2, y).music == MusicPart::link) link_top = y;
  ASSERT_GE(link_top, 0);
  EXPECT_GT(ink(s.get(), {box.x + 60, link_top + 4, box.w - 120, 18}).inside, 80) << "the button's words";
}

}  // namespace
}  // namespace veskar::overlay::ui

namespace veskar::overlay::ui {
namespace {

class ClanTreeDrawing : public CairoCanvasTest {};

// The clan's channel tree beside the list in both looks, and in another theme: the talking person's dot
// in the accent (and nobody else's), members in white with their mark, a stranger in the quieter
// colour, the player's channel first in the accent; and a long tree cut to a short screen. Kept as
// build/screenshots/cairo-tree*.png.
TEST_F(ClanTreeDrawing, TheTreePanelInBothLooksAndAnotherTheme) {
  // Lines below the panel's top: heading 34, the channel 24, then 20 a person (Brannock, Ivy Quill,
  // Kestrel, Marrow, Sable).
  auto person_y = [](const RectF &b, int i) { return static_cast<int>(b.y + 34 + 24 + 20 * i); };
  for (const char *mode : {"tree", "tree-panel", "tree-theme"}) {
    SCOPED_TRACE(mode);
    Scene scene;
    ASSERT_TRUE(demo_scene(scene, std::string(mode) == "tree-theme" ? "tree" : mode, canvas));
    Color accent = hex("#00f0ff");
    if (std::string(mode) == "tree-theme") {
      Look look = scene.look();
      look.accent = accent = hex("#ff5fd2");
      look.bg = hex("#1c1030");
      scene.set_look(look);
    }
    SurfacePtr s = render(canvas, scene, 1, mode);
    RectF b = scene.clan_tree_rect();
    b.x += scene.left_extent();
    ASSERT_GE(b.x, scene.edit_frame().w) << "beside the list";
    ASSERT_LE(b.right(), cairo_image_surface_get_width(s.get()));
    ASSERT_LE(b.bottom(), cairo_image_surface_get_height(s.get()));
    const int x = static_cast<int>(b.x), w = static_cast<int>(b.w);
    auto dot = [&](int i) { return count_near(s.get(), x + 10, person_y(b, i), 16, 20, accent, 40); };
    auto white = [&](int i) {
      return count_near(s.get(), x + 30, person_y(b, i), 120, 20, hex("#ffffff"), 40);
    };
    auto mark = [&](int i) { return count_near(s.get(), x + w - 26, person_y(b, i), 16, 20, accent, 60); };
    EXPECT_GT(dot(3), 25) << "Marrow talks";
    EXPECT_LT(dot(0), 3) << "Brannock does not";
    EXPECT_GT(white(0), 30) << "a member's name in white";
    EXPECT_LT(white(1), 3) << "a stranger's is not";
    EXPECT_GT(mark(0), 15) << "the member's mark";
    EXPECT_LT(mark(1), 3) << "no mark for a stranger";
    EXPECT_GT(count_near(s.get(), x + 12, static_cast<int>(b.y + 34), 80, 24, accent, 40), 30)
        << "the player's channel first, in the accent";
  }

  // A screen too short for the whole tree: the panel ends above its bottom with "+N more".
  Scene scene;
  ASSERT_TRUE(demo_scene(scene, "tree", canvas));
  scene.set_room(260);
  SurfacePtr s = render(canvas, scene, 1, "tree-cut");
  const RectF b = scene.clan_tree_rect();
  EXPECT_LE(b.bottom(), 260);
  EXPECT_LE(cairo_image_surface_get_height(s.get()), 260);
  EXPECT_GT(clan_tree_hidden(*scene.clan_tree(), b.h), 0u);
  EXPECT_GT(ink(s.get(), {b.x + scene.left_extent() + 12, b.bottom() - 28, 80, 20}).inside, 40) << "+N more";
}

}  // namespace
}  // namespace veskar::overlay::ui
