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
