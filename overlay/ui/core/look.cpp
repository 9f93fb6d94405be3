/*
 * Builds the look from the settings and holds the colour arithmetic that keeps text legible.
 * look_from copies fields through four tables of member pointers, then shrinks the sizes for the
 * smaller row settings. readable_on combines over, mix and contrast_ratio to lighten a text colour
 * until it stands out from its pill.
 */
#include "ui/core/look.h"

#include <algorithm>
#include <cmath>

namespace veskar::overlay::ui {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Color must(std::string_view text) {
  // Dereferenced without a check, so this is only for literals that are known to parse, like those
  // in the Look constructor.
  return *parse_color(text);
}

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  int v[4] = {0, 0, 0, 255};
  // Each step reads the two digits after position i. "#0a0f14" gives 10, 15 and 20 at i = 0, 2 and
  // 4; alpha keeps its preset 255 unless a fourth pair follows.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i / 2] = hi * 16 + lo;
  }
  return Color{v[0] / 255.f, v[1] / 255.f, v[2] / 255.f, v[3] / 255.f};
}

Color over(const Color &top, const Color &bottom) {
  const float a = top.a + bottom.a * (1 - top.a);
  // Two fully transparent colours would otherwise divide by zero in the line below.
  if (a <= 0) return {0, 0, 0, 0};
  // Straight alpha: each channel is weighted by how much of its layer shows, then divided by the
  // combined alpha. A black pill of alpha 0.66 over opaque white gives 0.34 in each channel at
  // alpha 1.
  auto ch = [&](float t, float b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
  return {ch(top.r, bottom.r), ch(top.g, bottom.g), ch(top.b, bottom.b), a};
}

Color mix(const Color &a, const Color &b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a};
}

double relative_luminance(const Color &c) {
  // Undoes the sRGB transfer curve, since the luminance weights apply to linear light and not to
  // stored channel values.
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast_ratio(const Color &a, const Color &b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  // The lighter colour goes on top, so the argument order does not matter; the result runs from 1
  // for equal luminance to 21 for black against white.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color readable_on(const Color &text, const Color &pill) {
  const Color on_white = over(pill, {1, 1, 1, 1}), on_black = over(pill, {0, 0, 0, 1});
  // A translucent text colour is first laid on the pill, so a dimmed colour keeps its dimmer hue.
  const Color base = over(text, on_black).with_alpha(1);
  const Color white{1, 1, 1, 1};
  Color c = base;
  for (int step = 1; step <= 20; ++step) {
    if (contrast_ratio(c, on_white) >= TEXT_CONTRAST && contrast_ratio(c, on_black) >= TEXT_CONTRAST) break;
    // Blended from base each time and not from the last result, so the steps are an even 5% of the
    // way. The twentieth step is pure white, which is returned when no earlier blend reached the
    // contrast on both backgrounds.
    c = mix(base, white, step / 20.f);
  }
  return c;
}

Look::Look()
    : bg(must("#0a0f14")),
      accent(must("#00f0ff")),
      self_talk(must("#00f0ff")),
      ws(must("#ad5ecf")),
      self_ws(must("#e8252c")),
      self_color(must("#718096")),
      user_color(must("#718096")),
      global_color(must("#ffbf00")),
      channel_color(must("#ffffff")),
      global_channel_color(must("#ffffff")) {}

// Which setting each field of the look comes from.
template <class To, class From>
struct Field {
  // A pair of member pointers lets one loop copy every field of a type; a setting added to a table
  // needs no further code in look_from.
  To Look::*to;
  From Settings::*from;
};
// The whole numbers of the settings drawn as floats.
constexpr Field<float, int> SIZES[] = {
    {&Look::font_size, &Settings::font_size},
    {&Look::width, &Settings::overlay_width},
    {&Look::channel_font_size, &Settings::channel_font_size},
    {&Look::channel_padding_left, &Settings::channel_padding_left},
    {&Look::global_font_size, &Settings::global_font_size},
    {&Look::row_padding, &Settings::row_padding},
    {&Look::row_padding_right, &Settings::row_padding_right},
    {&Look::row_gap, &Settings::row_gap},
    {&Look::row_radius, &Settings::row_radius},
    {&Look::avatar_size, &Settings::avatar_size},
    {&Look::avatar_gap, &Settings::avatar_gap},
};
constexpr Field<Color, std::string> COLOURS[] = {
    {&Look::bg, &Settings::bg_color},
    {&Look::accent, &Settings::accent_color},
    {&Look::self_talk, &Settings::self_talk_color},
    {&Look::ws, &Settings::ws_color},
    {&Look::self_ws, &Settings::self_ws_color},
    {&Look::self_color, &Settings::self_color},
    {&Look::user_color, &Settings::user_color},
    {&Look::global_color, &Settings::global_color},
    {&Look::channel_color, &Settings::channel_color},
    {&Look::global_channel_color, &Settings::global_channel_color},
};
constexpr Field<int, int> WHOLE[] = {
    {&Look::channel_font_weight, &Settings::channel_font_weight},
    {&Look::auto_minimal_threshold, &Settings::auto_minimal_threshold},
    {&Look::speak_timeout_s, &Settings::speak_timeout},
    {&Look::global_speak_timeout_s, &Settings::global_speak_timeout},
    {&Look::font_weight, &Settings::font_weight},
    {&Look::global_font_weight, &Settings::global_font_weight},
};
constexpr Field<bool, bool> TOGGLES[] = {
    {&Look::show_global_header, &Settings::show_global_header},
    {&Look::self_highlight, &Settings::self_highlight},
    {&Look::avatars, &Settings::avatars},
    {&Look::compact, &Settings::compact},
    {&Look::global_avatars, &Settings::global_avatars},
    {&Look::global_speakers, &Settings::global_speakers},
    {&Look::show_channel, &Settings::show_channel},
    {&Look::active_only, &Settings::active_only},
    {&Look::auto_minimal, &Settings::auto_minimal},
    {&Look::join_highlight, &Settings::join_highlight},
};

Look look_from(const Settings &s) {
  Look l;
  l.style = s.overlay_style;
  l.avatar_style = s.avatar_style;
  l.opacity = s.opacity / 100.f;
  for (const auto &f : SIZES) l.*f.to = static_cast<float>(s.*f.from);
  // A text that does not parse leaves the default colour from the constructor in place.
  for (const auto &f : COLOURS)  // the table lets only colours through; a hand-made Settings may not
    if (const auto c = parse_color(s.*f.from)) l.*f.to = *c;
  for (const auto &f : WHOLE) l.*f.to = s.*f.from;
  for (const auto &f : TOGGLES) l.*f.to = s.*f.from;
  l.join_notices = s.join_notices;
  l.columns = s.columns;
  // Font, avatar, padding: what makes a row tall. Whole pixels, so rows stay crisp.
  struct Scale {
    const char *size;
    float font, avatar, padding;
  };
  constexpr Scale SCALES[] = {{"small", 0.85f, 0.85f, 0.6f}, {"tiny", 0.72f, 0.7f, 0.3f}};
  // Runs after the tables are copied, as it scales the values they set; any other size name
  // changes nothing. "small" turns font 16 into 14 (13.6 rounded), avatar 18 into 15 and padding 7
  // into 4. The lower limits keep small settings from shrinking further.
  for (const Scale &k : SCALES) {
    if (s.row_size != k.size) continue;
    l.font_size = std::max(8.f, std::round(l.font_size * k.font));
    l.global_font_size = std::max(6.f, std::round(l.global_font_size * k.font));
    l.avatar_size = std::max(8.f, std::round(l.avatar_size * k.avatar));
    l.row_padding = std::round(l.row_padding * k.padding);
  }
  return l;
}

}  // namespace veskar::overlay::ui
