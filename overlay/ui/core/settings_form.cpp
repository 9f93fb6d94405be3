/*
 * Turns the settings table into the form's model and typed text back into settings values. The
 * fields with a positive form number are sorted once and grouped into sections; both lists are
 * built on first use and kept. A window fills its fields from field_text, and apply_form takes the
 * edited texts, checks each by its field's kind and returns a changed copy of the settings with
 * the refusals. A chosen theme cuts across this, since its colours replace whatever the colour
 * fields hold. Labels and titles are looked up through the i18n catalog, so they follow the
 * language in use.
 */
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
    // The theme must keep the lowest form number: form_defaults and apply_form take element 0 as
    // the theme field. Equal numbers would have no fixed order, as the sort is not stable.
    std::sort(out.begin(), out.end(), [](const Field &a, const Field &b) { return a.form < b.form; });
    return out;
  }();
  return fields;
}

std::string field_label(const Field &f) {
  return i18n::tr(std::string("settings.field.") + f.key);
}

std::string choice_label(const Field &f, const std::string &choice) {
  // The system-following choice, and a code missing from the language list, fall through to the
  // catalog text.
  if (std::string_view(f.key) == "language" && choice != i18n::FOLLOW_SYSTEM)
    for (const i18n::Language &l : i18n::languages())
      if (choice == l.code) return l.name;
  return i18n::tr(std::string("settings.choice.") + f.key + "." + choice);
}

const std::vector<FormSection> &settings_sections() {
  // Kept whole for the program's life (windows hold on to a section while they build); only the titles
  // are looked up again, in place, once the language has changed.
  static const std::pair<int, const char *> names[] = {{FORM_LOOK, "look"},
                                                       {FORM_SIZES, "sizes"},
                                                       {FORM_COLOURS, "colours"},
                                                       {FORM_LIST, "list"},
                                                       {FORM_PLACE, "place"}};
  static std::vector<FormSection> sections = [] {
    std::vector<FormSection> out;
    for (const auto &[id, name] : names) {
      FormSection section{id, {}, {}};
      // Integer division drops a field's place within its section and leaves the section's base
      // number, so ids must be multiples of FORM_SECTION. A field whose base is not in names lands
      // in no section.
      for (const Field &f : settings_fields())
        if (f.form / FORM_SECTION * FORM_SECTION == id) section.fields.push_back(f);
      out.push_back(std::move(section));
    }
    return out;
  }();
  static std::optional<std::uint64_t> titled;
  // Unset at first, so the first call fills the titles too. Sections are built in the order of
  // names, which lets one index serve both.
  if (titled != i18n::text_generation()) {
    titled = i18n::text_generation();
    for (std::size_t i = 0; i < sections.size(); ++i)
      sections[i].title = i18n::tr(std::string("settings.section.") + names[i].second);
  }
  return sections;
}

std::string field_help(std::string_view key) {
  // Only where the label leaves a question open: a field has a help line when English has one for it.
  const std::string id = "settings.help." + std::string(key);
  return i18n::builtin_english().find(id) ? i18n::tr(id) : std::string();
}

std::string choice_text(const Field &f, std::string_view choice) {
  return choice_label(f, std::string(choice));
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
  // Reads two hex digits. is_colour has vetted the text before this runs, so no offset passes its
  // end: "#1a2b3c" gives 26, 43 and 60.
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
  // Nine characters are "#" and eight digits, with the alpha at 7 and 8: picking 1a2b3c over
  // "#11223380" gives "#1a2b3c80".
  if (is_colour(old_text) && old_text.size() == 9) out.append(old_text.substr(7));
  return out;
}

std::string field_text(const Field &f, const Json &settings) {
  auto it = settings.find(f.key);
  const Json *v = it != settings.end() ? &*it : &f.fallback;
  // A colour the file leaves out is the theme's, as the window draws it, not the table's default.
  Json themed;
  // v may end up pointing at themed, which is why that is declared outside the loop: it has to
  // live until the switch reads it.
  if (it == settings.end() && f.kind == FieldKind::colour && settings.contains("theme") &&
      settings["theme"].is_string())
    for (const auto &[key, value] : theme_colours(settings["theme"].get<std::string>()))
      if (key == f.key) v = &(themed = value);
  // A stored value of the wrong type shows as "0" or as empty text, not as the field's default.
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
  // Comparing with the shown text keeps custom colours when the form is applied with its theme
  // unchanged.
  if (const auto t = entries.find("theme");
      t != entries.end() && t->second != field_text(settings_fields()[0], settings))
    theme = theme_colours(t->second);
  for (const Field &f : settings_fields()) {
    const auto e = entries.find(f.key);
    if (e == entries.end()) continue;
    // Skipped before any check, so a bad text in a colour the new theme sets is not reported.
    if (f.kind == FieldKind::colour &&
        std::any_of(theme.begin(), theme.end(), [&](const auto &kv) { return kv.first == f.key; }))
      continue;
    const std::string &text = e->second;
    // Only records the error: the key keeps its old value and the loop goes on, so one pass
    // gathers the refusals while valid entries still apply.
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
        // The number must use up the whole text: "12px" parses as 12 but stops at "p" and is
        // refused. A number too big for int also counts as not whole, rather than out of range.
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
  // The modifiers are not checked, so a named key pressed alone is formatted too; parse_hotkey
  // decides in apply_form whether a binding is accepted.
  return key_name(vk).empty() ? std::string() : fmt_hotkey({mods, vk});
}

}  // namespace veskar::overlay::ui
