// The look keys of the settings file, read into typed values the layout and painter use, plus colours.
// Plain values built on the user interface thread whenever the settings change.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskar::ui {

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
  std::vector<std::string> priority;                       // person keys or names, most important first
  std::unordered_map<std::string, std::string> nicknames;  // person key or name -> shown name

  Look();
  friend bool operator==(const Look &, const Look &) = default;
};

// Reads the look keys from a settings object; a missing or ill-typed key keeps its default, so a damaged
// file still draws. "theme" names a built-in theme whose colours sit under the user's own keys only when
// those keys are absent.
Look look_from(const nlohmann::json &settings);

// The colour keys a built-in theme sets ("accent_color" -> "#00f0ff", ...); empty for an unknown name.
// Choosing a theme in the settings window writes them, since a saved file names every colour key.
std::vector<std::pair<std::string, std::string>> theme_colours(std::string_view name);

}  // namespace veskar::ui
