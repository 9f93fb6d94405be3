/*
 * Draws frames with Direct2D into a GDI device context and measures text with DirectWrite. The
 * constructor creates both factories and settles on a font family; without them begin() refuses. A
 * frame is a successful begin(), then drawing calls, then end(). Drawing goes through rt_ and br_,
 * which cached() points at an off-screen layer for a while, so that the same calls can fill a
 * bitmap. The target, its brush and the pictures depend on one device and are replaced after its
 * loss, while text formats do not and are kept.
 */
#include "ui/win32/d2d_canvas.h"

#include <dwrite_3.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "veskar/system_error.h"
#include "veskar/utf.h"

namespace veskar::overlay::ui {
namespace {

D2D1_COLOR_F d2d(const Color &c) {
  return D2D1::ColorF(c.r, c.g, c.b, c.a);
}

// FindFamilyName succeeds for an unknown name too, so both the result and the flag count. A null
// collection has no families, which lets pick_family() ask before any fonts are loaded.
bool has_family(IDWriteFontCollection *coll, const wchar_t *name) {
  UINT32 index = 0;
  BOOL exists = FALSE;
  return coll && SUCCEEDED(coll->FindFamilyName(name, &index, &exists)) && exists;
}

// Where the text engine finds letters that Inter lacks. Windows' own fallback knows its own fonts, but
// Wine's names Windows families that a Linux host does not have, so names in these scripts would come out
// as boxes there. Each script lists the Windows family first, then what Linux desktops commonly install.
struct ScriptFonts {
  // Both ends of a range are included, and one mapping covers all the ranges of a script.
  std::vector<DWRITE_UNICODE_RANGE> ranges;
  std::vector<const wchar_t *> families;
};
// The ranges of different rows do not overlap, so the order of the rows does not matter. The
// Chinese row is cut around its neighbours: it stops at 0x303F and resumes at 0x3100, leaving
// 0x3040 to 0x30FF to the Japanese one, and skips 0x3130 to 0x318F for the Korean one. Keep it so
// when adding a script.
const std::vector<ScriptFonts> &script_fonts() {
  static const std::vector<ScriptFonts> table = {
      {{{0x0590, 0x05FF}, {0xFB1D, 0xFB4F}}, {L"Segoe UI", L"DejaVu Sans", L"Noto Sans Hebrew", L"Arial"}},
      {{{0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}},
       {L"Segoe UI", L"DejaVu Sans", L"Noto Sans Arabic", L"Arial"}},
      {{{0x0900, 0x097F}}, {L"Nirmala UI", L"Noto Sans Devanagari", L"Lohit Devanagari", L"FreeSans"}},
      {{{0x0E00, 0x0E7F}},
       {L"Leelawadee UI", L"Tahoma", L"Noto Sans Thai", L"Loma", L"Garuda", L"Waree", L"Umpush",
        L"Sawasdee"}},
      {{{0x1100, 0x11FF}, {0x3130, 0x318F}, {0xA960, 0xA97F}, {0xAC00, 0xD7AF}, {0xD7B0, 0xD7FF}},
       {L"Malgun Gothic", L"Noto Sans CJK KR", L"NanumGothic", L"UnDotum"}},
      {{{0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0xFF65, 0xFF9F}},
       {L"Yu Gothic UI", L"Meiryo UI", L"Noto Sans CJK JP", L"IPAGothic", L"VL Gothic"}},
      {{{0x2E80, 0x2FFF},
        {0x3000, 0x303F},
        {0x3100, 0x312F},
        {0x3190, 0x31EF},
        {0x3200, 0x9FFF},
        {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},
        {0xFF00, 0xFF64},
        {0xFFA0, 0xFFEF},
        {0x20000, 0x3FFFF}},
       {L"Microsoft YaHei UI", L"Microsoft YaHei", L"Noto Sans CJK SC", L"WenQuanYi Zen Hei",
        L"AR PL UMing CN"}},
      // Monochrome faces after the colour one: a text engine that cannot draw colour glyphs still shows
      // the shape.
      {{{0x2190, 0x21FF},
        {0x2300, 0x23FF},
        {0x2460, 0x24FF},
        {0x25A0, 0x27BF},
        {0x2900, 0x297F},
        {0x2B00, 0x2BFF},
        {0x1F000, 0x1FAFF}},
       {L"Segoe UI Emoji", L"Segoe UI Symbol", L"Symbola", L"Noto Emoji", L"Noto Color Emoji",
        L"DejaVu Sans"}},
  };
  return table;
}

}  // namespace

// ok_ turns true only after both factories exist and a family is chosen; an earlier return leaves
// the reason in error_. The Direct2D factory is single-threaded, so the canvas belongs to one
// thread.
D2DCanvas::D2DCanvas(const std::filesystem::path &fonts_dir) {
  HRESULT hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                                 reinterpret_cast<void **>(d2d_.put()));
  if (FAILED(hr)) {
    error_ = veskar::hresult_text("D2D1CreateFactory", hr);
    return;
  }
  hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                           reinterpret_cast<IUnknown **>(dwrite_.put()));
  if (FAILED(hr)) {
    error_ = veskar::hresult_text("DWriteCreateFactory", hr);
    return;
  }
  // The order counts: pick_family() looks into the collection loaded here, and the fallback must
  // be ready before the first format() call, because formats are cached with the fallback they
  // were made with.
  load_fonts(fonts_dir);  // without them the system's families serve
  pick_family();
  ok_ = !family_.empty();
  if (!ok_) error_ = "no font family to draw with";
  build_fallback();  // without it the engine's own fallback serves
}

// Every early return leaves fallback_ empty, and format() then sets none.
void D2DCanvas::build_fallback() {
  ComPtr<IDWriteFactory2> f2;
  if (FAILED(dwrite_->QueryInterface(__uuidof(IDWriteFactory2), reinterpret_cast<void **>(f2.put())))) return;
  ComPtr<IDWriteFontCollection> sys;
  ComPtr<IDWriteFontFallbackBuilder> builder;
  if (FAILED(dwrite_->GetSystemFontCollection(sys.put(), FALSE)) ||
      FAILED(f2->CreateFontFallbackBuilder(builder.put())))
    return;
  for (const auto &script : script_fonts()) {
    for (const wchar_t *family : script.families) {
      // Only the first installed family of a script is mapped. With neither Leelawadee UI nor
      // Tahoma but with Noto Sans Thai present, Thai goes to the latter. A script with none of its
      // families gets no mapping here and is left to the system's.
      if (!has_family(sys.get(), family)) continue;
      const wchar_t *names[] = {family};
      builder->AddMapping(script.ranges.data(), static_cast<UINT32>(script.ranges.size()), names, 1,
                          sys.get(), nullptr, nullptr, 1.f);
      break;
    }
  }
  // Everything else as the system would have it.
  ComPtr<IDWriteFontFallback> system;
  // Added last, because earlier mappings are tried first and the system's would otherwise hide the
  // ones above.
  if (SUCCEEDED(f2->GetSystemFontFallback(system.put())) && system) builder->AddMappings(system.get());
  builder->CreateFontFallback(fallback_.put());
}

// Builds a private collection from the font files directly in dir, without installing them or
// descending into subfolders. False means that fonts_ holds nothing new, and pick_family() then
// turns to the system.
bool D2DCanvas::load_fonts(const std::filesystem::path &dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  ComPtr<IDWriteFactory5> f5;
  if (FAILED(dwrite_->QueryInterface(__uuidof(IDWriteFactory5), reinterpret_cast<void **>(f5.put()))))
    return false;
  ComPtr<IDWriteFontSetBuilder1> builder;
  if (FAILED(f5->CreateFontSetBuilder(builder.put()))) return false;
  int added = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    std::wstring ext = entry.path().extension().wstring();
    // Lets a name ending in .TTF match as well.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::towlower);
    if (ext != L".ttf" && ext != L".otf") continue;
    ComPtr<IDWriteFontFile> file;
    // A file that cannot be read costs only itself; the others still load.
    if (FAILED(f5->CreateFontFileReference(entry.path().c_str(), nullptr, file.put()))) continue;
    if (SUCCEEDED(builder->AddFontFile(file.get()))) ++added;
  }
  // Without this an empty collection would be built and reported as success.
  if (added == 0) return false;
  ComPtr<IDWriteFontSet> set;
  if (FAILED(builder->CreateFontSet(set.put()))) return false;
  ComPtr<IDWriteFontCollection1> coll;
  if (FAILED(f5->CreateFontCollectionFromFontSet(set.get(), coll.put()))) return false;
  fonts_.reset();
  if (FAILED(coll->QueryInterface(__uuidof(IDWriteFontCollection), reinterpret_cast<void **>(fonts_.put()))))
    return false;
  return true;
}

// Inter counts only when it comes from the loaded files. Otherwise a system family is chosen, and
// if even that fails family_ stays empty, which the constructor reports as an error.
void D2DCanvas::pick_family() {
  if (has_family(fonts_.get(), L"Inter")) {
    family_ = L"Inter";
    return;
  }
  // format() passes fonts_ together with family_, and a null collection means the system's. Were
  // the private one kept, a system family's name would be looked up in the wrong place.
  fonts_.reset();
  ComPtr<IDWriteFontCollection> sys;
  if (FAILED(dwrite_->GetSystemFontCollection(sys.put(), FALSE))) return;
  // A format naming a family the system lacks can draw nothing at all, so settle on one it has.
  for (const wchar_t *name : {L"Segoe UI", L"DejaVu Sans", L"Liberation Sans", L"Arial", L"Tahoma"}) {
    if (has_family(sys.get(), name)) {
      family_ = name;
      return;
    }
  }
  // Last resort: the first family the system lists, whichever it is.
  if (sys->GetFontFamilyCount() == 0) return;
  ComPtr<IDWriteFontFamily> fam;
  ComPtr<IDWriteLocalizedStrings> names;
  UINT32 len = 0;
  if (FAILED(sys->GetFontFamily(0, fam.put())) || FAILED(fam->GetFamilyNames(names.put())) ||
      FAILED(names->GetStringLength(0, &len)))
    return;
  // The length leaves out the terminator but GetString writes one: for Loma, len is 4, the buffer
  // 5, and the resize trims it back to 4.
  std::wstring name(len + 1, L'\0');
  if (FAILED(names->GetString(0, name.data(), len + 1))) return;
  name.resize(len);
  family_ = name;
}

// Formats are cached by quarter units of size: 13 and 13.1 both give the key 52 and share
// whichever was made first. The pointer belongs to the cache, so callers must not release it. A
// failure returns null and is not cached, so the next call tries again.
IDWriteTextFormat *D2DCanvas::format(float size, int weight, Align align, bool wrap) const {
  const auto key =
      std::make_tuple(static_cast<int>(std::lround(size * 4)), weight, static_cast<int>(align), wrap);
  auto it = formats_.find(key);
  if (it != formats_.end()) return it->second.get();
  ComPtr<IDWriteTextFormat> f;
  if (FAILED(dwrite_->CreateTextFormat(family_.c_str(), fonts_.get(), static_cast<DWRITE_FONT_WEIGHT>(weight),
                                       DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, size, L"en-us",
                                       f.put())))
    return nullptr;
  // Centres the text vertically, so text() needs only the box and no baseline.
  f->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
  f->SetTextAlignment(align == Align::center  ? DWRITE_TEXT_ALIGNMENT_CENTER
                      : align == Align::right ? DWRITE_TEXT_ALIGNMENT_TRAILING
                                              : DWRITE_TEXT_ALIGNMENT_LEADING);
  f->SetWordWrapping(wrap ? DWRITE_WORD_WRAPPING_WRAP : DWRITE_WORD_WRAPPING_NO_WRAP);
  if (fallback_) {
    ComPtr<IDWriteTextFormat1> f1;
    if (SUCCEEDED(f->QueryInterface(__uuidof(IDWriteTextFormat1), reinterpret_cast<void **>(f1.put()))))
      f1->SetFontFallback(fallback_.get());
  }
  // Text on a single line that is too long ends in an ellipsis, cut between characters. The sign
  // is made once and shared by the formats.
  if (!wrap) {
    if (!ellipsis_) dwrite_->CreateEllipsisTrimmingSign(f.get(), ellipsis_.put());
    const DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY_CHARACTER, 0, 0};
    f->SetTrimming(&trimming, ellipsis_.get());
  }
  return formats_.emplace(key, std::move(f)).first->second.get();
}

// The width is in unscaled units, like size. The wrapping format is used since it has no trimming,
// and the layout is made so wide that lines do not wrap in practice. Trailing spaces count, and
// the result is rounded up, 41.2 to 42, so that a box of that width holds the text.
float D2DCanvas::text_width(std::string_view utf8, float size, int weight) const {
  // Formats are kept, so asking first costs a lookup; without one there is nothing to measure or keep.
  IDWriteTextFormat *f = format(size, weight, Align::left, true);
  if (!f) return 0;
  return widths_.get(utf8, size, weight, [&] {
    const std::wstring w = utf8_to_wide(utf8);
    ComPtr<IDWriteTextLayout> layout;
    DWRITE_TEXT_METRICS m{};
    if (SUCCEEDED(dwrite_->CreateTextLayout(w.c_str(), static_cast<UINT32>(w.size()), f, 100000.f, 1000.f,
                                            layout.put())) &&
        SUCCEEDED(layout->GetMetrics(&m)))
      return std::ceil(m.widthIncludingTrailingWhitespace);
    return 0.f;
  });
}

// Prepares the target, creating it on the first frame or after a loss, and opens the frame. Only a
// true result may be followed by drawing and end().
bool D2DCanvas::begin(HDC dc, int w, int h, float scale) {
  if (!ok_) return false;
  if (!target_) {
    // At 96 DPI one unit is one pixel, so all scaling comes from the transform set below: at scale
    // 1.5, x = 10 lands on pixel 15.
    auto props = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT,
        D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96.f, 96.f);
    HRESULT hr = d2d_->CreateDCRenderTarget(&props, target_.put());
    // Where the default kind of target is not to be had, software rendering is tried before giving
    // up.
    if (FAILED(hr)) {
      props.type = D2D1_RENDER_TARGET_TYPE_SOFTWARE;
      hr = d2d_->CreateDCRenderTarget(&props, target_.put());
    }
    if (FAILED(hr)) {
      error_ = veskar::hresult_text("CreateDCRenderTarget", hr);
      return false;
    }
    // The old brush belongs to the old target. Clearing bound_dc_ further down forces a BindDC,
    // which a new target needs even when the device context is the same as before.
    brush_.reset();
    pictures_.clear();  // bitmaps belong to the device of the target that made them
    bound_dc_ = nullptr;
  }
  if (dc != bound_dc_ || w != bound_w_ || h != bound_h_) {
    const RECT rc{0, 0, w, h};
    const HRESULT hr = target_->BindDC(dc, &rc);
    if (FAILED(hr)) {
      error_ = veskar::hresult_text("BindDC", hr);
      // Dropping the target makes the next begin() start afresh, brush included.
      target_.reset();
      pictures_.clear_pictures();
      bound_dc_ = nullptr;
      return false;
    }
    bound_dc_ = dc;
    bound_w_ = w;
    bound_h_ = h;
  }
  if (!brush_ && FAILED(target_->CreateSolidColorBrush(D2D1::ColorF(1, 1, 1, 1), brush_.put()))) {
    error_ = "CreateSolidColorBrush failed";
    return false;
  }
  // Pictures hold pixels drawn at the old scale and would come out at the wrong size.
  if (scale != scale_) pictures_.clear_pictures();
  scale_ = scale;
  rt_ = target_.get();
  br_ = brush_.get();
  pictures_.begin_frame();
  target_->BeginDraw();
  target_->SetTransform(D2D1::Matrix3x2F::Scale(scale, scale));
  target_->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);  // ClearType needs an opaque target
  return true;
}

// Closes a frame that begin() opened. Drawing calls return no errors of their own; they surface
// here. From now until the next begin() there is no target to draw on.
HRESULT D2DCanvas::end() {
  const HRESULT hr = target_->EndDraw();
  rt_ = nullptr;
  br_ = nullptr;
  if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
    // The device went away (driver update, remote session): start over with a new target next frame.
    brush_.reset();
    target_.reset();
    pictures_.clear_pictures();
    bound_dc_ = nullptr;
    return hr;
  }
  pictures_.end_frame();
  return hr;
}

// Paints box from a stored bitmap, or runs draw() and perhaps stores the outcome. A picture is
// reused by its key, so the key has to change with whatever draw() would paint. draw() may run
// twice in one call, when the layer fails at the end, so it should do nothing but draw.
void D2DCanvas::cached(std::uint64_t key, const RectF &box, const std::function<void()> &draw) {
  if (rt_ != target_.get()) {  // a picture inside a picture: just draw
    draw();
    return;
  }
  const PicturePlace at = PictureCache<ComPtr<ID2D1Bitmap>>::place(key, box, scale_);
  if (at.empty()) return;
  const float x0 = at.x0, y0 = at.y0, x1 = at.x1, y1 = at.y1;
  const auto pw = static_cast<UINT32>(at.width()), ph = static_cast<UINT32>(at.height());
  const ComPtr<ID2D1Bitmap> *picture = pictures_.use(at.key);
  if (!picture) {
    // A row that changes with every frame is simply drawn.
    if (!pictures_.worth_a_picture(at.key)) {
      draw();
      return;
    }
    ComPtr<ID2D1BitmapRenderTarget> layer;
    ComPtr<ID2D1SolidColorBrush> layer_brush;
    // Equal sizes in units and pixels give the layer 96 DPI, one unit per pixel like the target.
    const D2D1_SIZE_F dips{static_cast<float>(pw), static_cast<float>(ph)};
    const D2D1_SIZE_U px{pw, ph};
    if (FAILED(target_->CreateCompatibleRenderTarget(
            &dips, &px, nullptr, D2D1_COMPATIBLE_RENDER_TARGET_OPTIONS_NONE, layer.put())) ||
        FAILED(layer->CreateSolidColorBrush(D2D1::ColorF(1, 1, 1, 1), layer_brush.put()))) {
      draw();  // no picture today; the frame still shows the row
      return;
    }
    layer->BeginDraw();
    // Starts transparent, so whatever draw() leaves unpainted lets the frame below show through.
    layer->Clear(D2D1::ColorF(0, 0, 0, 0));
    // Scales first, then moves the box's corner to the layer's origin: at scale 2 with x0 = 20, x
    // = 15 becomes 30 and then 10.
    layer->SetTransform(D2D1::Matrix3x2F::Scale(scale_, scale_) * D2D1::Matrix3x2F::Translation(-x0, -y0));
    layer->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    // From here the ordinary drawing methods paint into the layer. Both pointers must be back on
    // the target before anything else is drawn, including the direct draw() after a failure.
    rt_ = layer.get();
    br_ = layer_brush.get();
    draw();
    rt_ = target_.get();
    br_ = brush_.get();
    ComPtr<ID2D1Bitmap> pic;
    if (FAILED(layer->EndDraw()) || FAILED(layer->GetBitmap(pic.put()))) {
      draw();
      return;
    }
    picture = &pictures_.keep(at.key, std::move(pic));
  }
  // The corners are already in target pixels, so the scale must not apply again; with
  // nearest-neighbour sampling the picture stays sharp. The frame's scale is put back afterwards
  // for the calls that follow.
  target_->SetTransform(D2D1::Matrix3x2F::Identity());
  target_->DrawBitmap(picture->get(), D2D1::RectF(x0, y0, x1, y1), 1.f,
                      D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR);
  target_->SetTransform(D2D1::Matrix3x2F::Scale(scale_, scale_));
}

// One brush serves every colour, so the result holds only until the next call; ask for it in the
// drawing call itself.
ID2D1SolidColorBrush *D2DCanvas::brush(const Color &c) {
  br_->SetColor(d2d(c));
  return br_;
}

// Makes the whole current target transparent; inside cached() that can be the layer rather than
// the frame.
void D2DCanvas::clear() {
  rt_->Clear(D2D1::ColorF(0, 0, 0, 0));
}

void D2DCanvas::fill_round_rect(const RectF &r, float radius, const Color &c) {
  rt_->FillRoundedRectangle(D2D1::RoundedRect(D2D1::RectF(r.x, r.y, r.right(), r.bottom()), radius, radius),
                            brush(c));
}

// For a box from 0 to 10 and a width of 2, the outline runs from 1 to 9 and its ink covers exactly
// 0 to 10.
void D2DCanvas::stroke_round_rect(const RectF &r, float radius, float width, const Color &c) {
  const float in = width / 2;  // keep the stroke inside the box
  rt_->DrawRoundedRectangle(
      D2D1::RoundedRect(D2D1::RectF(r.x + in, r.y + in, r.right() - in, r.bottom() - in), radius, radius),
      brush(c), width);
}

void D2DCanvas::fill_ellipse(float cx, float cy, float rx, float ry, const Color &c) {
  rt_->FillEllipse(D2D1::Ellipse(D2D1::Point2F(cx, cy), rx, ry), brush(c));
}

// Here the stroke is centred on the outline, unlike in stroke_round_rect(): a radius of 10 with a
// width of 2 reaches out to 11.
void D2DCanvas::stroke_ellipse(float cx, float cy, float rx, float ry, float width, const Color &c) {
  rt_->DrawEllipse(D2D1::Ellipse(D2D1::Point2F(cx, cy), rx, ry), brush(c), width);
}

// The width is spread evenly to both sides of the line, and the ends are flat, so it does not
// reach past its end points.
void D2DCanvas::line(float x0, float y0, float x1, float y1, float width, const Color &c) {
  rt_->DrawLine(D2D1::Point2F(x0, y0), D2D1::Point2F(x1, y1), brush(c), width);
}

// An empty box or a missing format draws nothing. Whatever exceeds the box is clipped, which
// matters for wrapped text, since that is not shortened with an ellipsis.
void D2DCanvas::text(std::string_view utf8, const RectF &r, const TextStyle &s) {
  if (r.w <= 0 || r.h <= 0) return;
  IDWriteTextFormat *f = format(s.size, s.weight, s.align, s.wrap);
  if (!f) return;
  const std::wstring w = utf8_to_wide(utf8);
  rt_->DrawText(w.c_str(), static_cast<UINT32>(w.size()), f, D2D1::RectF(r.x, r.y, r.right(), r.bottom()),
                brush(s.color), D2D1_DRAW_TEXT_OPTIONS_CLIP);
}

}  // namespace veskar::overlay::ui
