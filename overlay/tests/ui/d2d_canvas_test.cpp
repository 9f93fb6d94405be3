// The Direct2D canvas's text against the real DirectWrite (Wine's in the cross build): names in every
// script a Mumble name may hold are drawn with real glyphs where the system has a font for them, never as
// the missing-glyph box. Drawn into a memory DIB, read back pixel by pixel.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host_path_win32.h"
#include "slider_by_hit.h"
#include "ui/core/scene.h"
#include "ui/win32/d2d_canvas.h"

namespace veskar::overlay::ui {
namespace {

// One text drawn white on transparent into a w x h DIB; the result is the coverage of each pixel.
class Ink {
 public:
  Ink(int w = 160, int h = 40) : W(w), H(h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = -H;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
    old_ = SelectObject(dc_, bmp_);
  }
  ~Ink() {
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
  }
  Ink(const Ink &) = delete;
  Ink &operator=(const Ink &) = delete;

  std::vector<unsigned char> draw(D2DCanvas &canvas, const std::string &utf8, float size = 24) {
    EXPECT_TRUE(canvas.begin(dc_, W, H, 1.f)) << canvas.error();
    canvas.clear();
    canvas.text(utf8, RectF{4, 4, static_cast<float>(W - 8), static_cast<float>(H - 8)},
                TextStyle{size, 400, Color{1, 1, 1, 1}});
    EXPECT_TRUE(SUCCEEDED(canvas.end()));
    const auto *px = static_cast<const unsigned char *>(bits_);
    std::vector<unsigned char> alpha(W * H);
    for (int i = 0; i < W * H; ++i) alpha[i] = px[i * 4 + 3];
    return alpha;
  }

  // Whatever `paint` draws, as straight BGRA bytes of the DIB (premultiplied by alpha).
  const unsigned char *paint(D2DCanvas &canvas, const std::function<void()> &paint) {
    EXPECT_TRUE(canvas.begin(dc_, W, H, 1.f)) << canvas.error();
    canvas.clear();
    paint();
    EXPECT_TRUE(SUCCEEDED(canvas.end()));
    return static_cast<const unsigned char *>(bits_);
  }

  // The last picture as a bottom-up BMP file, white text on black, for people to look at.
  void save_bmp(const std::string &path) const {
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof ih;
    ih.biWidth = W;
    ih.biHeight = -H;
    ih.biPlanes = 1;
    ih.biBitCount = 32;
    ih.biCompression = BI_RGB;
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + W * H * 4;
    if (FILE *f = fopen(path.c_str(), "wb")) {
      fwrite(&fh, sizeof fh, 1, f);
      fwrite(&ih, sizeof ih, 1, f);
      fwrite(bits_, 4, static_cast<std::size_t>(W) * H, f);
      fclose(f);
    }
  }

  const int W, H;

 private:
  HDC dc_ = nullptr;
  HBITMAP bmp_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void *bits_ = nullptr;
};

int inked(const std::vector<unsigned char> &a) {
  int n = 0;
  for (unsigned char v : a) n += v > 64;
  return n;
}

int differing(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += (a[i] > 64) != (b[i] > 64);
  return n;
}

// Two different letters of one script. Drawn as the missing-glyph box, both give the same picture (or
// none at all); drawn with a font of that script, their shapes differ.
struct ScriptPair {
  const char *script;
  const char *first;
  const char *second;
};

TEST(CanvasText, EveryScriptOfANameDrawsRealGlyphs) {
  D2DCanvas canvas(host_path(UI_FONTS_DIR));
  ASSERT_TRUE(canvas.ok()) << canvas.error();
  EXPECT_EQ(canvas.family(), L"Inter");
  Ink ink;
  const ScriptPair pairs[] = {
      {"Latin (Inter)", "A", "W"},
      {"Cyrillic", "\xD0\x96", "\xD0\xAF"},               // Ж Я
      {"Chinese", "\xE4\xBD\xA0", "\xE5\xA5\xBD"},        // 你 好
      {"Japanese kana", "\xE3\x81\x82", "\xE3\x82\xAB"},  // あ カ
      {"Korean", "\xED\x95\x9C", "\xEA\xB8\x80"},         // 한 글
      {"Thai", "\xE0\xB8\x81", "\xE0\xB8\xA9"},           // ก ษ
      {"Arabic", "\xD8\xB3", "\xD9\x85"},                 // س م
      {"Hebrew", "\xD7\x90", "\xD7\xA9"},                 // א ש
      {"Greek", "\xCE\xA9", "\xCE\xA3"},                  // Ω Σ
      {"Emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x8E\xAE"},  // 😀 🎮
  };
  for (const auto &p : pairs) {
    const auto a = ink.draw(canvas, p.first);
    const auto b = ink.draw(canvas, p.second);
    EXPECT_GT(inked(a), 12) << p.script << ": nothing drawn";
    EXPECT_GT(differing(a, b), 12) << p.script
                                   << ": both letters drew the same picture (missing-glyph boxes)";
  }
#ifdef UI_SCREENSHOT_DIR
  Ink sample(720, 48);
  sample.draw(canvas,
              "Kestrel \xD0\x96\xD0\xB5\xD0\xBD\xD1\x8F \xE5\xB0\x8F\xE6\x98\x8E \xEB\xAF\xBC\xEC\xA4\x80 "
              "\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2 \xD8\xB3\xD8\xA7\xD9\x85\xD8\xB1 "
              "\xD7\x93\xD7\x95\xD7\x93 \xF0\x9F\x8E\xAE\xF0\x9F\x98\x80",
              22);
  sample.save_bmp(UI_SCREENSHOT_DIR "/names-in-every-script.bmp");
#endif
}

TEST(CanvasText, AMixedNameKeepsInterForItsLatinPart) {
  D2DCanvas canvas(host_path(UI_FONTS_DIR));
  ASSERT_TRUE(canvas.ok()) << canvas.error();
  // The width of the Latin part does not change when a name also holds other scripts.
  const float latin = canvas.text_width("Kim", 16, 400);
  const float mixed = canvas.text_width("Kim \xED\x95\x9C", 16, 400);
  EXPECT_GT(latin, 0);
  EXPECT_GT(mixed, latin + canvas.text_width(" ", 16, 400));
}

}  // namespace
}  // namespace veskar::overlay::ui

namespace veskar::overlay::ui {
namespace {

// The music panel in both forms through Direct2D, as the Linux canvas test checks it: the accent fills
// the volume slider up to its level (70) and not beyond, and the title is drawn in white.
TEST(CanvasMusic, ThePanelInBothFormsShowsItsLevelAndTitle) {
  D2DCanvas canvas(host_path(UI_FONTS_DIR));
  ASSERT_TRUE(canvas.ok()) << canvas.error();
  for (bool compact : {false, true}) {
    Scene scene;
    RowModel rows;
    rows.connected = true;
    scene.set_rows(rows);
    MusicPanel p;
    p.linked = true;
    p.now = MusicTrackLine{"Night Drive", "The Iron Wolves", 213400};
    p.elapsed_s = 83;
    p.can_skip = true;
    p.next = {{"Low Sun", "Kestrel", 180000}};
    p.volume = 70;
    p.compact = compact;
    p.compact_width = 420;
    scene.set_music_panel(p);
    scene.set_music(true);
    const SizeF size = scene.measure(canvas);
    Ink ink(static_cast<int>(std::ceil(size.w)), static_cast<int>(std::ceil(size.h)));
    const unsigned char *px = ink.paint(canvas, [&] { scene.paint(canvas); });
    auto accent = [&](int x0, int x1, int y0, int y1) {
      int n = 0;
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const unsigned char *q = px + (y * ink.W + x) * 4;  // B G R A
          n += q[3] > 200 && q[0] > 200 && q[1] > 180 && q[2] < 60;
        }
      return n;
    };
    const RectF box = scene.music_rect();
    const auto [left, right, top, bottom] = music_slider_by_hit(scene);
    ASSERT_LT(left, right) << compact;
    const int knob = static_cast<int>(left + 7 + (right - left - 14) * 0.7f);
    EXPECT_GT(accent(static_cast<int>(left) + 8, knob - 10, static_cast<int>(top), static_cast<int>(bottom)),
              20)
        << compact;
    EXPECT_LT(accent(knob + 10, static_cast<int>(right) - 8, static_cast<int>(top), static_cast<int>(bottom)),
              3)
        << compact;
    int white = 0;
    for (int y = static_cast<int>(box.y); y < static_cast<int>(box.y + (compact ? box.h : 56)); ++y)
      for (int x = static_cast<int>(box.x) + 12; x < static_cast<int>(box.x) + 120; ++x) {
        const unsigned char *q = px + (y * ink.W + x) * 4;
        white += q[3] > 200 && q[0] > 200 && q[1] > 200 && q[2] > 200;
      }
    EXPECT_GT(white, 40) << compact << ": the title";
    ink.save_bmp(compact ? UI_SCREENSHOT_DIR "/d2d-music-compact.bmp" : UI_SCREENSHOT_DIR "/d2d-music.bmp");
  }
}

}  // namespace
}  // namespace veskar::overlay::ui
