#include "ui/core/look.h"

#include <algorithm>

namespace veskar::overlay::ui {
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

Look look_from(const Settings &s) {
  Look l;
  l.style = s.overlay_style;
  l.avatar_style = s.avatar_style;
  l.opacity = s.opacity / 100.f;
  l.font_size = static_cast<float>(s.font_size);
  l.width = static_cast<float>(s.overlay_width);
  l.bg = must(s.bg_color);
  l.accent = must(s.accent_color);
  l.self_talk = must(s.self_talk_color);
  l.ws = must(s.ws_color);
  l.self_ws = must(s.self_ws_color);
  l.self_color = must(s.self_color);
  l.user_color = must(s.user_color);
  l.global_color = must(s.global_color);
  l.channel_color = must(s.channel_color);
  l.global_channel_color = must(s.global_channel_color);
  l.channel_font_size = static_cast<float>(s.channel_font_size);
  l.channel_font_weight = s.channel_font_weight;
  l.channel_padding_left = static_cast<float>(s.channel_padding_left);
  l.show_global_header = s.show_global_header;
  l.global_font_size = static_cast<float>(s.global_font_size);
  l.self_highlight = s.self_highlight;
  l.avatars = s.avatars;
  l.compact = s.compact;
  l.global_avatars = s.global_avatars;
  l.global_speakers = s.global_speakers;
  l.show_channel = s.show_channel;
  l.row_padding = static_cast<float>(s.row_padding);
  l.row_padding_right = static_cast<float>(s.row_padding_right);
  l.row_gap = static_cast<float>(s.row_gap);
  l.row_radius = static_cast<float>(s.row_radius);
  l.avatar_size = static_cast<float>(s.avatar_size);
  l.avatar_gap = static_cast<float>(s.avatar_gap);
  l.active_only = s.active_only;
  l.auto_minimal = s.auto_minimal;
  l.auto_minimal_threshold = s.auto_minimal_threshold;
  l.speak_timeout_s = s.speak_timeout;
  l.global_speak_timeout_s = s.global_speak_timeout;
  l.font_weight = s.font_weight;
  l.global_font_weight = s.global_font_weight;
  l.join_highlight = s.join_highlight;
  return l;
}

}  // namespace veskar::overlay::ui
