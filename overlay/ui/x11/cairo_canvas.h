// The Canvas over cairo and pango: one frame drawn onto a cairo image surface (the window copies it to the
// screen), text shaped by pango with Inter from the program's fonts folder first and fontconfig's fallback
// for every script it lacks. User interface thread only; no locks.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ui/core/canvas.h"
#include "ui/core/picture_cache.h"
#include "ui/core/text_width_memo.h"

namespace veskar::overlay::ui {

// Owners of the C library's reference-counted objects.
struct CairoSurfaceFree {
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t *c) const { cairo_destroy(c); }
};
struct GObjectFree {
  void operator()(void *o) const;
};
struct FontDescFree {
  void operator()(PangoFontDescription *d) const { pango_font_description_free(d); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;
using CairoPtr = std::unique_ptr<cairo_t, CairoFree>;

class CairoCanvas : public Canvas {
 public:
  // fonts_dir: the folder that holds the Inter files, added to the process's fontconfig configuration (may
  // be missing: then the system's Inter, or the
  // first sans-serif face fontconfig offers). Failures leave ok() false and the reason in error().
  explicit CairoCanvas(const std::filesystem::path &fonts_dir);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas &) = delete;
  CairoCanvas &operator=(const CairoCanvas &) = delete;

  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  const std::string &family() const { return family_; }  // the first face asked for
  bool private_fonts() const { return private_fonts_; }  // Inter came from fonts_dir

  // One frame onto `target` (an ARGB32 image surface), coordinates scaled by `scale`. end() flushes it.
  bool begin(cairo_surface_t *target, float scale);
  void end();
  // A whole frame as the windows draw one: begin(), the target cleared, `paint`, end(). False, with the
  // reason in error(), when begin() fails and nothing was drawn.
  bool draw_frame(cairo_surface_t *target, float scale, const std::function<void(Canvas &)> &paint);
  std::size_t cached_pictures() const { return pictures_.size(); }
  // The texts of this frame that did not fit their box: cut with an ellipsis, or wrapped past its
  // height, as the text engine laid them out at the frame's scale (a translation longer than its place).
  const std::vector<std::string> &cut_texts() const { return cut_; }

  void clear() override;
  void fill_round_rect(const RectF &r, float radius, const Color &c) override;
  void stroke_round_rect(const RectF &r, float radius, float width, const Color &c) override;
  void fill_ellipse(float cx, float cy, float rx, float ry, const Color &c) override;
  void stroke_ellipse(float cx, float cy, float rx, float ry, float width, const Color &c) override;
  void line(float x0, float y0, float x1, float y1, float width, const Color &c) override;
  void text(std::string_view utf8, const RectF &r, const TextStyle &style) override;
  float text_width(std::string_view utf8, float size, int weight) const override;
  // As on Windows: a look gets a picture the second frame it is drawn in; one not drawn for KEEP_FRAMES
  // frames goes, and beyond MAX_PICTURES every one the frame did not draw.
  void cached(std::uint64_t key, const RectF &box, const std::function<void()> &draw) override;
  static constexpr std::uint64_t KEEP_FRAMES = PictureCache<SurfacePtr>::KEEP_FRAMES;
  static constexpr std::size_t MAX_PICTURES = PictureCache<SurfacePtr>::MAX_PICTURES;

 private:
  PangoLayout *layout(float size, int weight) const;
  void round_rect_path(const RectF &r, float radius);
  // The path of the ellipse around (cx, cy); false, with no path, when a radius is not positive.
  bool ellipse_path(float cx, float cy, float rx, float ry);
  void set_color(const Color &c);

  bool ok_ = false;
  std::string error_;
  std::string family_;
  bool private_fonts_ = false;
  std::unique_ptr<PangoFontMap, GObjectFree> font_map_;
  std::unique_ptr<PangoContext, GObjectFree> context_;
  std::unique_ptr<PangoLayout, GObjectFree> layout_;  // reused for every text: pango lays out again cheaply
  mutable std::map<std::pair<int, int>, std::unique_ptr<PangoFontDescription, FontDescFree>> fonts_;
  mutable TextWidthMemo widths_;
  CairoPtr frame_cr_;      // the frame's target
  cairo_t *cr_ = nullptr;  // where the drawing calls go: the frame, or a picture being made for cached()
  float scale_ = 1;
  PictureCache<SurfacePtr> pictures_;
  std::vector<std::string> cut_;
};

}  // namespace veskar::overlay::ui
