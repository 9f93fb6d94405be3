#include "overlay/ui/core/settings_form.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "overlay/ui/core/hotkey.h"
#include "overlay/ui/core/look.h"

namespace veskar::ui {
namespace {

Field integer(const char *key, const char *label, int min, int max) {
  return {key, label, FieldKind::integer, min, max, {}};
}
Field colour(const char *key, const char *label) {
  return {key, label, FieldKind::colour, 0, 0, {}};
}
Field toggle(const char *key, const char *label) {
  return {key, label, FieldKind::toggle, 0, 0, {}};
}

// What the built-in look uses when a key is absent from the settings.
const nlohmann::json &fallbacks() {
  static const nlohmann::json f = {{"theme", "default"},
                                   {"overlay_style", "transparent"},
                                   {"avatar_style", "icon"},
                                   {"opacity", 85},
                                   {"font_size", 16},
                                   {"overlay_width", 225},
                                   {"row_padding", 7},
                                   {"row_gap", 2},
                                   {"row_radius", 10},
                                   {"avatar_size", 18},
                                   {"channel_font_size", 11},
                                   {"global_font_size", 16},
                                   {"font_weight", 400},
                                   {"speak_timeout", 3},
                                   {"global_speak_timeout", 5},
                                   {"auto_minimal_threshold", 5},
                                   {"bg_color", "#0a0f14"},
                                   {"accent_color", "#00f0ff"},
                                   {"ws_color", "#ad5ecf"},
                                   {"user_color", "#718096"},
                                   {"self_color", "#718096"},
                                   {"global_color", "#ffbf00"},
                                   {"channel_color", "#ffffff"},
                                   {"hotkey", "ctrl+shift+x"},
                                   {"radio_hotkey", "ctrl+shift+z"},
                                   {"avatars", true},
                                   {"compact", false},
                                   {"show_channel", true},
                                   {"active_only", false},
                                   {"auto_minimal", false},
                                   {"global_speakers", true},
                                   {"show_global_header", true},
                                   {"join_highlight", true},
                                   {"self_highlight", true}};
  return f;
}

}  // namespace

const std::vector<Field> &settings_fields() {
  static const std::vector<Field> fields = {
      {"theme", "Theme", FieldKind::choice, 0, 0, {"default", "ember", "forest", "mono"}},
      {"overlay_style", "Look", FieldKind::choice, 0, 0, {"transparent", "panel"}},
      {"avatar_style", "Avatars", FieldKind::choice, 0, 0, {"icon", "initials"}},
      integer("opacity", "Opacity (%)", 10, 100),
      integer("font_size", "Font size", 8, 40),
      integer("overlay_width", "Width", 120, 800),
      integer("row_padding", "Row padding", 0, 30),
      integer("row_gap", "Row gap", 0, 30),
      integer("row_radius", "Row radius", 0, 30),
      integer("avatar_size", "Avatar size", 8, 64),
      integer("channel_font_size", "Channel font size", 6, 40),
      integer("global_font_size", "Elsewhere font size", 6, 40),
      integer("font_weight", "Font weight", 100, 900),
      integer("speak_timeout", "Speak timeout (s)", 0, 60),
      integer("global_speak_timeout", "Elsewhere timeout (s)", 0, 60),
      integer("auto_minimal_threshold", "Minimal above", 1, 100),
      colour("bg_color", "Background"),
      colour("accent_color", "Talking"),
      colour("ws_color", "Whisper / shout"),
      colour("user_color", "Names"),
      colour("self_color", "Your name"),
      colour("global_color", "Elsewhere"),
      colour("channel_color", "Channel name"),
      {"hotkey", "Edit mode hotkey", FieldKind::hotkey, 0, 0, {}},
      {"radio_hotkey", "Music hotkey", FieldKind::hotkey, 0, 0, {}},
      toggle("avatars", "Show avatars"),
      toggle("compact", "Compact rows"),
      toggle("show_channel", "Show the channel name"),
      toggle("active_only", "Only people talking"),
      toggle("auto_minimal", "Only people talking in a crowd"),
      toggle("global_speakers", "People talking elsewhere"),
      toggle("show_global_header", "Header above them"),
      toggle("join_highlight", "Highlight who joins"),
      toggle("self_highlight", "Highlight yourself"),
  };
  return fields;
}

std::string field_text(const Field &f, const nlohmann::json &settings) {
  auto it = settings.find(f.key);
  const nlohmann::json *v = it != settings.end() ? &*it : nullptr;
  const auto &fb = fallbacks();
  if (!v && fb.contains(f.key)) v = &fb.at(f.key);
  if (!v) return {};
  switch (f.kind) {
    case FieldKind::toggle:
      return v->is_boolean() && v->get<bool>() ? "1" : "0";
    case FieldKind::integer:
      return v->is_number() ? std::to_string(v->get<int>()) : std::string();
    default:
      return v->is_string() ? v->get<std::string>() : std::string();
  }
}

FormResult apply_form(const nlohmann::json &settings, const std::map<std::string, std::string> &entries) {
  FormResult out{settings.is_object() ? settings : nlohmann::json::object(), {}};
  // A theme newly chosen brings its colours; the colour fields still show the old ones, so they yield.
  std::vector<std::pair<std::string, std::string>> theme;
  if (const auto t = entries.find("theme");
      t != entries.end() && t->second != field_text(settings_fields()[0], settings))
    theme = theme_colours(t->second);
  for (const Field &f : settings_fields()) {
    const auto e = entries.find(f.key);
    if (e == entries.end()) continue;
    if (f.kind == FieldKind::colour &&
        std::any_of(theme.begin(), theme.end(), [&](const auto &kv) { return kv.first == f.key; }))
      continue;
    const std::string &text = e->second;
    auto refuse = [&](const std::string &why) { out.errors.push_back(std::string(f.label) + ": " + why); };
    switch (f.kind) {
      case FieldKind::toggle:
        out.settings[f.key] = text == "1";
        break;
      case FieldKind::integer: {
        int v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
          refuse("not a whole number");
        else if (v < f.min || v > f.max)
          refuse("between " + std::to_string(f.min) + " and " + std::to_string(f.max));
        else
          out.settings[f.key] = v;
        break;
      }
      case FieldKind::colour:
        if (parse_color(text))
          out.settings[f.key] = text;
        else
          refuse("a colour like #00f0ff");
        break;
      case FieldKind::hotkey:
        if (const auto hk = parse_hotkey(text))
          out.settings[f.key] = fmt_hotkey(*hk);
        else
          refuse("a key like ctrl+shift+x");
        break;
      case FieldKind::choice:
        if (std::find(f.choices.begin(), f.choices.end(), text) != f.choices.end())
          out.settings[f.key] = text;
        else
          refuse("one of the list");
        break;
    }
  }
  for (const auto &[key, value] : theme) out.settings[key] = value;
  return out;
}

std::string capture_binding(std::uint32_t mods, std::uint32_t vk) {
  return key_name(vk).empty() ? std::string() : fmt_hotkey({mods, vk});
}

}  // namespace veskar::ui
