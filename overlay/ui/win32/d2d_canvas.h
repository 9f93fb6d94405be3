// The Canvas over Direct2D and DirectWrite: a DC render target bound to the window's 32-bit DIB, text
// in Inter loaded from the program's "assets\fonts" as a private collection ("Segoe UI", then a family
// the system holds, without it), with the scripts Inter lacks mapped to the system's fonts for them.
// User interface thread only.
#pragma once

#include <windows.h>

#include <d2d1.h>
#include <dwrite_2.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "ui/core/canvas.h"
#include "ui/core/picture_cache.h"
#include "ui/core/text_width_memo.h"
#include "veskar/com_ptr.h"

namespace veskar::overlay::ui {

class D2DCanvas : public Canvas {
 public:
  // fonts_dir: the folder that holds the Inter files (may be missing). Failures leave ok() false and the
  // reason in error().
  explicit D2DCanvas(const std::filesystem::path &fonts_dir);
  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  const std::wstring &family() const { return family_; }

  // One frame onto dc's bitmap of w x h pixels, coordinates scaled by `scale`. The target stays bound
  // while dc, w and h stay the same. end() returns the result of EndDraw; the target (and every kept
  // picture) is recreated on the next begin() after D2DERR_RECREATE_TARGET.
  bool begin(HDC dc, int w, int h, float scale);
  HRESULT end();
  std::size_t cached_pictures() const { return pictures_.size(); }

  void clear() override;
  void fill_round_rect(const RectF &r, float radius, const Color &c) override;
  void stroke_round_rect(const RectF &r, float radius, float width, const Color &c) override;
  void fill_ellipse(float cx, float cy, float rx, float ry, const Color &c) override;
  void stroke_ellipse(float cx, float cy, float rx, float ry, float width, const Color &c) override;
  void line(float x0, float y0, float x1, float y1, float width, const Color &c) override;
  void text(std::string_view utf8, const RectF &r, const TextStyle &style) override;
  float text_width(std::string_view utf8, float size, int weight) const override;
  // Keeps a picture as a bitmap of the target's device once its key comes back in a later frame; one not
  // drawn for KEEP_FRAMES frames goes, and beyond MAX_PICTURES every one the frame did not draw.
  void cached(std::uint64_t key, const RectF &box, const std::function<void()> &draw) override;
  static constexpr std::uint64_t KEEP_FRAMES = PictureCache<ComPtr<ID2D1Bitmap>>::KEEP_FRAMES;
  static constexpr std::size_t MAX_PICTURES = PictureCache<ComPtr<ID2D1Bitmap>>::MAX_PICTURES;

 private:
  bool load_fonts(const std::filesystem::path &dir);
  void pick_family();
  void build_fallback();
  IDWriteTextFormat *format(float size, int weight, Align align, bool wrap) const;
  ID2D1SolidColorBrush *brush(const Color &c);

  bool ok_ = false;
  std::string error_;
  ComPtr<ID2D1Factory> d2d_;
  ComPtr<IDWriteFactory> dwrite_;
  ComPtr<IDWriteFontCollection> fonts_;  // the private collection, or empty for the system one
  std::wstring family_;
  ComPtr<IDWriteFontFallback> fallback_;  // Inter's missing scripts, mapped to the system's fonts
  ComPtr<ID2D1DCRenderTarget> target_;
  ComPtr<ID2D1SolidColorBrush> brush_;
  HDC bound_dc_ = nullptr;
  int bound_w_ = 0, bound_h_ = 0;
  float scale_ = 1;
  // Where the drawing calls go: the window's target, or a picture being made for cached().
  ID2D1RenderTarget *rt_ = nullptr;
  ID2D1SolidColorBrush *br_ = nullptr;
  PictureCache<ComPtr<ID2D1Bitmap>> pictures_;
  mutable ComPtr<IDWriteInlineObject> ellipsis_;
  mutable std::map<std::tuple<int, int, int, bool>, ComPtr<IDWriteTextFormat>> formats_;
  mutable TextWidthMemo widths_;
};

}  // namespace veskar::overlay::ui
