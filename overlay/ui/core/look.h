// The look of the window as the layout and painter use it: the look settings with their colours parsed
// and their sizes as floats. Plain values built on the user interface thread whenever the settings
// change; the settings table decides defaults and ranges.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/settings_table.h"

namespace veskar::overlay::ui {

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  friend bool operator==(const Color &, const Color &) = default;
};

// "#rrggbb" or "#rrggbbaa" (case-insensitive); nothing for anything else.
std::optional<Color> parse_color(std::string_view text);

struct Look {
  std::string style = "transparent";  // "transparent" (a pill per person) or "panel"
  std::string avatar_style = "icon";  // "icon" or "initials"
  float opacity = 0.85f;
  float font_size = 16;
  float width = 225;
  Color bg;
  Color accent, self_talk, ws, self_ws, self_color, user_color, global_color, channel_color,
      global_channel_color;
  float channel_font_size = 11;
  int channel_font_weight = 500;
  float channel_padding_left = 8;
  bool show_global_header = true;
  float global_font_size = 16;
  bool self_highlight = true;
  bool avatars = true;
  bool compact = false;
  bool global_avatars = true;
  bool global_speakers = true;
  bool show_channel = true;
  float row_padding = 7;
  float row_padding_right = 8;
  float row_gap = 2;
  float row_radius = 10;
  float avatar_size = 18;
  float avatar_gap = 0;
  bool active_only = false;
  bool auto_minimal = false;
  int auto_minimal_threshold = 5;
  int speak_timeout_s = 3;
  int global_speak_timeout_s = 5;
  int font_weight = 400;
  int global_font_weight = 400;
  bool join_highlight = true;
  bool join_notices = true;
  int columns = 1;  // the most columns a long list spreads over

  Look();
  friend bool operator==(const Look &, const Look &) = default;
};

// Readability over any game: the pill behind a row is never fainter than PILL_FLOOR, and text is lifted
// towards white until it stands TEXT_CONTRAST:1 (WCAG ratio, 4.5 with a margin for anti-aliasing) from
// its pill laid over a white and over a black game alike.
inline constexpr float PILL_FLOOR = 0.66f;
inline constexpr double TEXT_CONTRAST = 4.6;

Color over(const Color &top, const Color &bottom);   // top laid over bottom, straight alpha
Color mix(const Color &a, const Color &b, float t);  // a towards b by t, alpha of a
double relative_luminance(const Color &c);           // of the opaque colour
double contrast_ratio(const Color &a, const Color &b);
// `text` made opaque and, if it must be, lighter, so that it reads on `pill` over white and over black.
Color readable_on(const Color &text, const Color &pill);

// "row_size" is applied here: "small" and "tiny" shrink the names' font, the avatars and the padding, so
// every row (and all that is measured from them) is smaller alike.
Look look_from(const Settings &settings);
// The same from a settings object read through the table (a damaged file still draws).
inline Look look_from(const Json &settings) {
  return look_from(read_settings(settings));
}

}  // namespace veskar::overlay::ui
