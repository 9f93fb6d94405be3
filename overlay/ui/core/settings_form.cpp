#include "ui/core/settings_form.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "ui/core/hotkey.h"

namespace veskar::overlay::ui {

const std::vector<Field> &settings_fields() {
  static const std::vector<Field> fields = [] {
    std::vector<Field> out;
    for (const SettingRow &setting : setting_rows())
      if (setting.form > 0) out.push_back(setting);
    std::sort(out.begin(), out.end(), [](const Field &a, const Field &b) { return a.form < b.form; });
    return out;
  }();
  return fields;
}

const std::vector<FormSection> &settings_sections() {
  static const std::vector<FormSection> sections = [] {
    const std::pair<int, const char *> titles[] = {{FORM_LOOK, "Look"},
                                                   {FORM_SIZES, "Sizes"},
                                                   {FORM_COLOURS, "Colours"},
                                                   {FORM_LIST, "Who is listed"},
                                                   {FORM_PLACE, "Position and hotkeys"}};
    std::vector<FormSection> out;
    for (const auto &[id, title] : titles) {
      FormSection section{id, title, {}};
      for (const Field &f : settings_fields())
        if (f.form / FORM_SECTION * FORM_SECTION == id) section.fields.push_back(f);
      out.push_back(std::move(section));
    }
    return out;
  }();
  return sections;
}

std::string field_help(std::string_view key) {
  // Only where the label leaves a question open; a window shows the line under its field.
  static const std::map<std::string, std::string, std::less<>> help = {
      {"overlay_style", "Transparent: a pill behind each name. Panel: one box behind the whole list."},
      {"opacity", "How solid the backgrounds are. Names stay readable at any value."},
      {"avatar_style", "Initials show where the disc is big enough to read them."},
      {"self_highlight", "Frames your own row so you find it at a glance."},
      {"font_weight", "100 is thin, 400 regular, 700 bold, 900 black."},
      {"overlay_width", "The widest a row may be, in pixels; longer names are cut."},
      {"columns",
       "A list too long for the screen spreads over up to this many columns, each as wide as Width."},
      {"row_size", "Smaller rows fit more people on the screen."},
      {"compact", "Less space above and below each name."},
      {"row_padding", "Space between a row's edge and its name."},
      {"row_radius", "How round a row's corners are; 0 is square."},
      {"ws_color", "People whispering or shouting to you; they also get a second ring."},
      {"global_color", "Names of people talking in other channels."},
      {"active_only", "Lists only who is talking or talked lately; you stay listed."},
      {"auto_minimal", "Like \"Only people talking\", once the channel holds more than \"Minimal above\"."},
      {"auto_minimal_threshold",
       "How many people the channel may hold before only people talking are listed (with \"Only people "
       "talking in a crowd\")."},
      {"speak_timeout", "How long someone still counts as talking after they stop."},
      {"join_highlight", "Marks someone who has just joined for two seconds."},
      {"join_notices", "A short line under the list when someone joins or leaves your channel."},
      {"global_speakers", "Also lists people talking in other channels, below your own."},
      {"show_global_header", "A \"Talking elsewhere\" line above people talking in other channels."},
      {"global_speak_timeout", "How long someone talking elsewhere stays listed after they stop."},
      {"position", "Keeps the overlay in a screen corner. Dragging it in edit mode sets it free."},
      {"hotkey", "Switches between click-through and edit mode, where you move the overlay and open cards."},
      {"radio_hotkey", "Opens and closes the music panel."},
  };
  const auto it = help.find(key);
  return it == help.end() ? std::string() : it->second;
}

std::string choice_text(const Field &, std::string_view choice) {
  std::string out(choice);
  std::replace(out.begin(), out.end(), '_', ' ');
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

Json form_defaults(const Json &settings) {
  Json out = settings.is_object() ? settings : Json::object();
  for (const Field &f : settings_fields()) out[f.key] = f.fallback;
  // The default theme's colours are the colour fields' own defaults; colours the form does not show
  // follow the theme as a newly chosen theme would set them.
  for (const auto &[key, value] : theme_colours(settings_fields()[0].fallback.get<std::string>()))
    out[key] = value;
  return out;
}

std::optional<Rgb> swatch_colour(std::string_view text) {
  if (!is_colour(text)) return std::nullopt;
  auto byte = [&](std::size_t at) {
    unsigned v = 0;
    std::from_chars(text.data() + at, text.data() + at + 2, v, 16);
    return static_cast<std::uint8_t>(v);
  };
  return Rgb{byte(1), byte(3), byte(5)};
}

std::string picked_colour(std::string_view old_text, Rgb picked) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out = "#";
  for (const std::uint8_t v : {picked.r, picked.g, picked.b}) {
    out += DIGITS[v >> 4];
    out += DIGITS[v & 15];
  }
  if (is_colour(old_text) && old_text.size() == 9) out.append(old_text.substr(7));
  return out;
}

std::string field_text(const Field &f, const Json &settings) {
  auto it = settings.find(f.key);
  const Json *v = it != settings.end() ? &*it : &f.fallback;
  // A colour the file leaves out is the theme's, as the window draws it, not the table's default.
  Json themed;
  if (it == settings.end() && f.kind == FieldKind::colour && settings.contains("theme") &&
      settings["theme"].is_string())
    for (const auto &[key, value] : theme_colours(settings["theme"].get<std::string>()))
      if (key == f.key) v = &(themed = value);
  switch (f.kind) {
    case FieldKind::toggle:
      return v->is_boolean() && v->get<bool>() ? "1" : "0";
    case FieldKind::integer:
      return v->is_number() ? std::to_string(v->get<int>()) : std::string();
    default:
      return v->is_string() ? v->get<std::string>() : std::string();
  }
}

FormResult apply_form(const Json &settings, const std::map<std::string, std::string> &entries) {
  FormResult out{settings.is_object() ? settings : Json::object(), {}};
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
        if (is_colour(text))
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
      default:  // the form shows no other kind
        break;
    }
  }
  for (const auto &[key, value] : theme) out.settings[key] = value;
  return out;
}

std::string capture_binding(std::uint32_t mods, std::uint32_t vk) {
  return key_name(vk).empty() ? std::string() : fmt_hotkey({mods, vk});
}

}  // namespace veskar::overlay::ui
