#include "ui/core/settings_form.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/i18n/language.h"
#include "core/i18n/tr.h"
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

std::string field_label(const Field &f) {
  return i18n::tr(std::string("settings.field.") + f.key);
}

std::string choice_label(const Field &f, const std::string &choice) {
  if (std::string_view(f.key) == "language" && choice != i18n::FOLLOW_SYSTEM)
    for (const i18n::Language &l : i18n::languages())
      if (choice == l.code) return l.name;
  return i18n::tr(std::string("settings.choice.") + f.key + "." + choice);
}

std::string field_text(const Field &f, const Json &settings) {
  auto it = settings.find(f.key);
  const Json *v = it != settings.end() ? &*it : &f.fallback;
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
    auto refuse = [&](const std::string &why_key, const i18n::Args &args = {}) {
      out.errors.push_back(
          i18n::tr("settings.refused", {{"label", field_label(f)}, {"why", i18n::tr(why_key, args)}}));
    };
    switch (f.kind) {
      case FieldKind::toggle:
        out.settings[f.key] = text == "1";
        break;
      case FieldKind::integer: {
        int v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
          refuse("settings.error.whole_number");
        else if (v < f.min || v > f.max)
          refuse("settings.error.between", {{"min", std::to_string(f.min)}, {"max", std::to_string(f.max)}});
        else
          out.settings[f.key] = v;
        break;
      }
      case FieldKind::colour:
        if (is_colour(text))
          out.settings[f.key] = text;
        else
          refuse("settings.error.colour");
        break;
      case FieldKind::hotkey:
        if (const auto hk = parse_hotkey(text))
          out.settings[f.key] = fmt_hotkey(*hk);
        else
          refuse("settings.error.hotkey");
        break;
      case FieldKind::choice:
        if (std::find(f.choices.begin(), f.choices.end(), text) != f.choices.end())
          out.settings[f.key] = text;
        else
          refuse("settings.error.choice");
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
