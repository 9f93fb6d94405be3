#include "overlay/ui/core/look.h"

#include <algorithm>

namespace veskar::ui {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Color must(std::string_view text) {
  return *parse_color(text);
}

struct Theme {
  const char *name;
  const char *accent, *ws, *user, *global, *bg;
};
// A few built-in looks; the default one is the settings file's own defaults.
constexpr Theme THEMES[] = {
    {"default", "#00f0ff", "#ad5ecf", "#718096", "#ffbf00", "#0a0f14"},
    {"ember", "#ff7a1a", "#ff3d6e", "#a39e93", "#ffd166", "#160d08"},
    {"forest", "#3ddc84", "#c77dff", "#8a9a8c", "#f4d35e", "#08140c"},
    {"mono", "#ffffff", "#b0b0b0", "#8c8c8c", "#d9d9d9", "#101010"},
};

template <typename T>
T get(const nlohmann::json &s, const char *key, T fallback) {
  const auto it = s.find(key);
  if (it == s.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return it->is_number() ? it->get<T>() : fallback;
  } else {
    return it->is_string() ? it->get<T>() : fallback;
  }
}

Color color(const nlohmann::json &s, const char *key, Color fallback) {
  const auto it = s.find(key);
  if (it == s.end() || !it->is_string()) return fallback;
  return parse_color(it->get<std::string>()).value_or(fallback);
}

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  int v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i / 2] = hi * 16 + lo;
  }
  return Color{v[0] / 255.f, v[1] / 255.f, v[2] / 255.f, v[3] / 255.f};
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

std::vector<std::pair<std::string, std::string>> theme_colours(std::string_view name) {
  for (const Theme &t : THEMES) {
    if (name != t.name) continue;
    return {{"accent_color", t.accent}, {"self_talk_color", t.accent}, {"ws_color", t.ws},
            {"user_color", t.user},     {"self_color", t.user},        {"global_color", t.global},
            {"bg_color", t.bg}};
  }
  return {};
}

Look look_from(const nlohmann::json &s) {
  Look l;
  if (!s.is_object()) return l;
  const std::string theme = get<std::string>(s, "theme", "default");
  for (const Theme &t : THEMES) {
    if (theme == t.name) {
      l.accent = l.self_talk = must(t.accent);
      l.ws = must(t.ws);
      l.user_color = l.self_color = must(t.user);
      l.global_color = must(t.global);
      l.bg = must(t.bg);
    }
  }
  l.style = get<std::string>(s, "overlay_style", l.style);
  l.avatar_style = get<std::string>(s, "avatar_style", l.avatar_style);
  l.opacity = std::clamp(get<int>(s, "opacity", 85), 10, 100) / 100.f;
  l.font_size = std::clamp(get<float>(s, "font_size", l.font_size), 8.f, 48.f);
  l.width = std::clamp(get<float>(s, "overlay_width", l.width), 120.f, 800.f);
  l.bg = color(s, "bg_color", l.bg);
  l.accent = color(s, "accent_color", l.accent);
  l.self_talk = color(s, "self_talk_color", l.self_talk);
  l.ws = color(s, "ws_color", l.ws);
  l.self_ws = color(s, "self_ws_color", l.self_ws);
  l.self_color = color(s, "self_color", l.self_color);
  l.user_color = color(s, "user_color", l.user_color);
  l.global_color = color(s, "global_color", l.global_color);
  l.channel_color = color(s, "channel_color", l.channel_color);
  l.global_channel_color = color(s, "global_channel_color", l.global_channel_color);
  l.channel_font_size = std::clamp(get<float>(s, "channel_font_size", l.channel_font_size), 6.f, 40.f);
  l.channel_font_weight = std::clamp(get<int>(s, "channel_font_weight", l.channel_font_weight), 100, 900);
  l.channel_padding_left = std::max(0.f, get<float>(s, "channel_padding_left", l.channel_padding_left));
  l.show_global_header = get<bool>(s, "show_global_header", l.show_global_header);
  l.global_font_size = std::clamp(get<float>(s, "global_font_size", l.global_font_size), 6.f, 48.f);
  l.self_highlight = get<bool>(s, "self_highlight", l.self_highlight);
  l.avatars = get<bool>(s, "avatars", l.avatars);
  l.compact = get<bool>(s, "compact", l.compact);
  l.global_avatars = get<bool>(s, "global_avatars", l.global_avatars);
  l.global_speakers = get<bool>(s, "global_speakers", l.global_speakers);
  l.show_channel = get<bool>(s, "show_channel", l.show_channel);
  l.row_padding = std::max(0.f, get<float>(s, "row_padding", l.row_padding));
  l.row_padding_right = std::max(0.f, get<float>(s, "row_padding_right", l.row_padding_right));
  l.row_gap = std::max(0.f, get<float>(s, "row_gap", l.row_gap));
  l.row_radius = std::max(0.f, get<float>(s, "row_radius", l.row_radius));
  l.avatar_size = std::clamp(get<float>(s, "avatar_size", l.avatar_size), 8.f, 64.f);
  l.avatar_gap = std::max(0.f, get<float>(s, "avatar_gap", l.avatar_gap));
  l.active_only = get<bool>(s, "active_only", l.active_only);
  l.auto_minimal = get<bool>(s, "auto_minimal", l.auto_minimal);
  l.auto_minimal_threshold = std::max(0, get<int>(s, "auto_minimal_threshold", l.auto_minimal_threshold));
  l.speak_timeout_s = std::max(0, get<int>(s, "speak_timeout", l.speak_timeout_s));
  l.global_speak_timeout_s = std::max(0, get<int>(s, "global_speak_timeout", l.global_speak_timeout_s));
  l.font_weight = std::clamp(get<int>(s, "font_weight", l.font_weight), 100, 900);
  l.global_font_weight = std::clamp(get<int>(s, "global_font_weight", l.global_font_weight), 100, 900);
  l.join_highlight = get<bool>(s, "join_highlight", l.join_highlight);
  if (const auto it = s.find("priority"); it != s.end() && it->is_array()) {
    for (const auto &p : *it) {
      if (p.is_string()) l.priority.push_back(p.get<std::string>());
    }
  }
  if (const auto it = s.find("nicknames"); it != s.end() && it->is_object()) {
    for (const auto &[k, v] : it->items()) {
      if (v.is_string() && !v.get<std::string>().empty()) l.nicknames[k] = v.get<std::string>();
    }
  }
  return l;
}

}  // namespace veskar::ui
