/*
 * Draws frames with cairo and lays out their text with pango. The constructor prepares the fonts
 * and the single layout that measuring and drawing share; unless it sets ok_, begin() refuses and
 * text_width() gives 0. The painting calls go through cr_, which is null before begin() and after
 * end(), so they belong between the two. During a frame cached() points cr_ at an image for a
 * while, so the same painting calls fill a picture that later frames copy instead of drawing
 * again.
 */
#include "ui/x11/cairo_canvas.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>

namespace veskar::overlay::ui {
namespace {

constexpr double PI = 3.14159265358979323846;

// Adds the .ttf/.otf files of dir to config; true when one of them holds the Inter family.
bool add_private_fonts(FcConfig *config, const std::filesystem::path &dir) {
  // A missing folder is an ordinary case: the error_code form reports it as false instead of
  // throwing, and the caller falls back to the installed fonts.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  bool inter = false;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".ttf" && ext != ".otf") continue;
    const auto *file = reinterpret_cast<const FcChar8 *>(entry.path().c_str());
    if (!FcConfigAppFontAddFile(config, file)) continue;
    // One file may hold several faces, so each index is queried until count is reached. A face may
    // also carry several family names, and the strings belong to its pattern, so they are compared
    // before the pattern is destroyed.
    int count = 0;
    for (int i = 0;; ++i) {
      FcPattern *p = FcFreeTypeQuery(file, i, nullptr, &count);
      if (!p) break;
      FcChar8 *family = nullptr;
      for (int f = 0; FcPatternGetString(p, FC_FAMILY, f, &family) == FcResultMatch; ++f)
        if (std::string_view(reinterpret_cast<const char *>(family)) == "Inter") inter = true;
      FcPatternDestroy(p);
      if (i + 1 >= count) break;
    }
  }
  return inter;
}

// The comparison is exact, case included. Pango hands over only the array, which g_free releases;
// the families in it stay the map's.
bool map_has_family(PangoFontMap *map, std::string_view name) {
  PangoFontFamily **families = nullptr;
  int n = 0;
  pango_font_map_list_families(map, &families, &n);
  bool found = false;
  for (int i = 0; i < n && !found; ++i) found = name == pango_font_family_get_name(families[i]);
  g_free(families);
  return found;
}

}  // namespace

void GObjectFree::operator()(void *o) const {
  if (o) g_object_unref(o);
}

CairoCanvas::CairoCanvas(const std::filesystem::path &fonts_dir) {
  // The program's fonts join the process's fontconfig configuration (a configuration of its own would
  // cost a second scan of every system font and, inside pango, is never given back).
  FcConfig *config = FcConfigGetCurrent();
  if (!config) {
    error_ = "fontconfig could not load its configuration";
    return;
  }
  // The fonts go in before the font map is made, so the map's family list and its first layouts
  // already include them. The configuration is the process's own and is not released here.
  private_fonts_ = add_private_fonts(config, fonts_dir);
  font_map_.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  if (!font_map_ || !PANGO_IS_FC_FONT_MAP(font_map_.get())) {
    error_ = "pango has no fontconfig font map";
    return;
  }
  // Inter first; the names after it are only the start of fontconfig's own fallback list, which finds a
  // face for every script (CJK, emoji, ...) the earlier ones lack.
  family_ = private_fonts_ || map_has_family(font_map_.get(), "Inter") ? "Inter" : "sans-serif";
  context_.reset(pango_font_map_create_context(font_map_.get()));
  if (!context_) {
    error_ = "pango could not create a context";
    return;
  }
  // Metrics that do not snap to the device grid, so a measure in device-independent pixels holds at
  // every scale, and greyscale antialiasing: the window is translucent, subpixel colour fringes would show.
  cairo_font_options_t *opts = cairo_font_options_create();
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_.get(), opts);
  cairo_font_options_destroy(opts);
  pango_cairo_context_set_resolution(context_.get(), 96);
  layout_.reset(pango_layout_new(context_.get()));
  ok_ = layout_ != nullptr;
  if (!ok_) error_ = "pango could not create a layout";
}

// The layout holds the context and the context holds the font map, so they are released in that
// order before the map is shut down.
CairoCanvas::~CairoCanvas() {
  pictures_.clear();
  fonts_.clear();
  layout_.reset();
  context_.reset();
  // The font map's fonts point back at it; shutting it down breaks that cycle so it and its fontconfig
  // configuration go with the canvas.
  if (font_map_ && PANGO_IS_FC_FONT_MAP(font_map_.get()))
    pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(font_map_.get()));
  font_map_.reset();
}

// Returns the one shared layout, reset to a single unlimited left-aligned line, because text()
// leaves its own width, ellipsis and alignment behind. The caller must finish with it before the
// next call. Descriptions are kept by size in quarter pixels and by weight: size 12.5 gives key
// 50.
PangoLayout *CairoCanvas::layout(float size, int weight) const {
  const auto key = std::make_pair(static_cast<int>(std::lround(size * 4)), weight);
  auto it = fonts_.find(key);
  if (it == fonts_.end()) {
    std::unique_ptr<PangoFontDescription, FontDescFree> desc(pango_font_description_new());
    pango_font_description_set_family(desc.get(), (family_ + ",sans-serif").c_str());
    pango_font_description_set_weight(desc.get(), static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    // An absolute size is in pixels times PANGO_SCALE (1024), so the context's resolution does not
    // enter: 13 becomes 13312.
    pango_font_description_set_absolute_size(desc.get(), size * PANGO_SCALE);
    it = fonts_.emplace(key, std::move(desc)).first;
  }
  PangoLayout *l = layout_.get();
  pango_layout_set_font_description(l, it->second.get());
  pango_layout_set_width(l, -1);
  pango_layout_set_height(l, -1);
  pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_NONE);
  pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(l, PANGO_ALIGN_LEFT);
  return l;
}

float CairoCanvas::text_width(std::string_view utf8, float size, int weight) const {
  if (!ok_) return 0;
  // The width is rounded up so that a box made from it is not narrower than the text: 10300 pango
  // units are 10.06 pixels and give 11.
  return widths_.get(utf8, size, weight, [&] {
    PangoLayout *l = layout(size, weight);
    pango_layout_set_text(l, utf8.data(), static_cast<int>(utf8.size()));
    PangoRectangle logical{};
    pango_layout_get_extents(l, nullptr, &logical);
    return std::ceil(static_cast<float>(logical.width) / PANGO_SCALE);
  });
}

bool CairoCanvas::begin(cairo_surface_t *target, float scale) {
  if (!ok_ || !target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
    // When the constructor failed, its own reason stays in error_ rather than being replaced by
    // this one.
    if (ok_) error_ = "no surface to draw on";
    return false;
  }
  frame_cr_.reset(cairo_create(target));
  if (cairo_status(frame_cr_.get()) != CAIRO_STATUS_SUCCESS) {
    error_ = cairo_status_to_string(cairo_status(frame_cr_.get()));
    frame_cr_.reset();
    return false;
  }
  // Pictures are device pixels made at the old scale and are copied one to one, so a new scale
  // makes them useless.
  if (scale != scale_) pictures_.clear();
  scale_ = scale;
  cr_ = frame_cr_.get();
  cairo_scale(cr_, scale, scale);
  pictures_.begin_frame();
  cut_.clear();
  return true;
}

void CairoCanvas::end() {
  if (!frame_cr_) return;
  // Cairo may hold back drawing, so the surface is flushed before anyone reads its pixels
  // directly.
  cairo_surface_flush(cairo_get_target(frame_cr_.get()));
  frame_cr_.reset();
  cr_ = nullptr;
  pictures_.end_frame();
}

bool CairoCanvas::draw_frame(cairo_surface_t *target, float scale,
                             const std::function<void(Canvas &)> &paint) {
  if (!begin(target, scale)) return false;
  // begin() leaves the target's old pixels in place; without this a translucent frame would blend
  // over the previous one.
  clear();
  paint(*this);
  end();
  return true;
}

// Draws a look through a kept picture. Without one, draw() paints straight onto the frame, unless
// the cache finds the look worth a picture; then it is painted once into an image and copied. An
// empty place draws nothing. draw() must keep within the box, as whatever falls outside the image
// is lost.
void CairoCanvas::cached(std::uint64_t key, const RectF &box, const std::function<void()> &draw) {
  if (cr_ != frame_cr_.get() || !cr_) {  // a picture inside a picture: just draw
    draw();
    return;
  }
  const PicturePlace at = PictureCache<SurfacePtr>::place(key, box, scale_);
  if (at.empty()) return;
  const double x0 = at.x0, y0 = at.y0;
  const int pw = at.width(), ph = at.height();
  const SurfacePtr *picture = pictures_.use(at.key);
  if (!picture) {
    if (!pictures_.worth_a_picture(at.key)) {
      draw();
      return;
    }
    SurfacePtr pic(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
    CairoPtr pcr(cairo_create(pic.get()));
    // A context made for a failed surface carries that failure, so this one test covers both
    // creations.
    if (cairo_status(pcr.get()) != CAIRO_STATUS_SUCCESS) {
      draw();  // no picture today; the frame still shows the row
      return;
    }
    // The translation is in device pixels and so comes before the scale: at scale 1.5 with x0 =
    // 30, a point at x = 20 lands in column 0 of the picture.
    cairo_translate(pcr.get(), -x0, -y0);
    cairo_scale(pcr.get(), scale_, scale_);
    // The drawing calls now reach the picture, and a cached() inside draw() sees that cr_ is not
    // the frame and draws directly. It must point back at the frame before the copy below.
    cr_ = pcr.get();
    draw();
    cr_ = frame_cr_.get();
    pcr.reset();
    cairo_surface_flush(pic.get());
    picture = &pictures_.keep(at.key, std::move(pic));
  }
  cairo_save(cr_);
  // The picture already holds scaled pixels. Without the identity matrix the frame's scale would
  // apply a second time, and nearest filtering keeps the copy exact.
  cairo_identity_matrix(cr_);
  cairo_set_source_surface(cr_, picture->get(), x0, y0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr_, x0, y0, pw, ph);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::set_color(const Color &c) {
  cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
}

// Both callers turn away negative sides first, which the clamp needs for its upper bound. A radius
// of 20 on a 100 by 24 box becomes 12, giving round ends.
void CairoCanvas::round_rect_path(const RectF &r, float radius) {
  // As Direct2D does, a radius larger than half a side is cut to it.
  const double rad = std::clamp<double>(radius, 0, std::min(r.w, r.h) / 2.0);
  const double x = r.x, y = r.y, w = r.w, h = r.h;
  // The path outlives cairo_restore, so text() leaves a current point behind. Without a new
  // sub-path the first arc would be joined to it by a line.
  cairo_new_sub_path(cr_);
  if (rad <= 0) {
    cairo_rectangle(cr_, x, y, w, h);
    return;
  }
  // Y grows downwards, so rising angles run clockwise: top right, bottom right, bottom left, top
  // left. Cairo joins the arcs with the straight sides.
  cairo_arc(cr_, x + w - rad, y + rad, rad, -PI / 2, 0);
  cairo_arc(cr_, x + w - rad, y + h - rad, rad, 0, PI / 2);
  cairo_arc(cr_, x + rad, y + h - rad, rad, PI / 2, PI);
  cairo_arc(cr_, x + rad, y + rad, rad, PI, 3 * PI / 2);
  cairo_close_path(cr_);
}

void CairoCanvas::clear() {
  cairo_save(cr_);
  // CLEAR makes the pixels transparent instead of painting a colour over them; the restore brings
  // back the normal operator for the drawing that follows.
  cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::fill_round_rect(const RectF &r, float radius, const Color &c) {
  if (r.w <= 0 || r.h <= 0) return;
  round_rect_path(r, radius);
  set_color(c);
  cairo_fill(cr_);
}

void CairoCanvas::stroke_round_rect(const RectF &r, float radius, float width, const Color &c) {
  // A stroke lies half on each side of its path. With width 2, a 100 by 30 box gets a 98 by 28
  // path set in by 1, and the outer edge meets the box. The radius is that of the path.
  const float in = width / 2;  // keep the stroke inside the box
  const RectF inner{r.x + in, r.y + in, r.w - width, r.h - width};
  if (inner.w < 0 || inner.h < 0) return;
  round_rect_path(inner, radius);
  set_color(c);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

// A unit circle is stretched to the two radii. Only the path is made here; the caller fills or
// strokes it, which also uses it up.
bool CairoCanvas::ellipse_path(float cx, float cy, float rx, float ry) {
  if (rx <= 0 || ry <= 0) return false;
  cairo_save(cr_);
  cairo_translate(cr_, cx, cy);
  cairo_scale(cr_, rx, ry);
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, 0, 0, 1, 0, 2 * PI);
  cairo_restore(cr_);  // the path stays; the pen is round again for a stroke
  return true;
}

void CairoCanvas::fill_ellipse(float cx, float cy, float rx, float ry, const Color &c) {
  if (!ellipse_path(cx, cy, rx, ry)) return;
  set_color(c);
  cairo_fill(cr_);
}

void CairoCanvas::stroke_ellipse(float cx, float cy, float rx, float ry, float width, const Color &c) {
  if (!ellipse_path(cx, cy, rx, ry)) return;
  set_color(c);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

void CairoCanvas::line(float x0, float y0, float x1, float y1, float width, const Color &c) {
  cairo_move_to(cr_, x0, y0);
  cairo_line_to(cr_, x1, y1);
  set_color(c);
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr_);
}

void CairoCanvas::text(std::string_view utf8, const RectF &r, const TextStyle &s) {
  if (r.w <= 0 || r.h <= 0 || utf8.empty()) return;
  PangoLayout *l = layout(s.size, s.weight);
  // The context takes over the frame's or picture's current scale, and the layout must be told, or
  // it could keep a result made for another one.
  pango_cairo_update_context(cr_, context_.get());
  pango_layout_context_changed(l);
  pango_layout_set_text(l, utf8.data(), static_cast<int>(utf8.size()));
  pango_layout_set_width(l, static_cast<int>(r.w * PANGO_SCALE));
  if (s.wrap) {
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);  // one line, cut with "…"
  }
  pango_layout_set_alignment(l, s.align == Align::center  ? PANGO_ALIGN_CENTER
                                : s.align == Align::right ? PANGO_ALIGN_RIGHT
                                                          : PANGO_ALIGN_LEFT);
  PangoRectangle logical{};
  pango_layout_get_extents(l, nullptr, &logical);
  const double h = static_cast<double>(logical.height) / PANGO_SCALE;
  // Wrapped text counts as cut when it is over half a pixel too high, a margin for rounding; a
  // single line counts when pango shortened it.
  if (s.wrap ? h > r.h + 0.5 : pango_layout_is_ellipsized(l) != FALSE) cut_.emplace_back(utf8);
  cairo_save(cr_);
  cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
  cairo_clip(cr_);
  // Text higher than its box starts above it and loses the same amount at both ends to the clip:
  // height 24 in a box of 20 starts 2 higher.
  cairo_move_to(cr_, r.x, r.y + (r.h - h) / 2);  // centred in the box, as the other window does it
  set_color(s.color);
  pango_cairo_show_layout(cr_, l);
  cairo_restore(cr_);
}

}  // namespace veskar::overlay::ui
