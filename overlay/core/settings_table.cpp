/*
 * Turns the settings macro into a runtime table of rows and reads a settings object into the typed
 * Settings. read_settings looks up each row's value in the JSON, and the type of the matching
 * Settings member picks the read overload that checks it; changed_parts then compares two such
 * results. Row order ties these together: read_settings counts rows while the macro expands, so
 * setting_rows() must come from the same macro and theme must stay its first row.
 */
#include "core/settings_table.h"

#include <algorithm>
#include <cmath>

#include "core/hex_digit.h"
#include "core/i18n/language.h"

namespace veskar::overlay {
namespace {

std::vector<std::string> split_choices(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto bar = text.find('|');
    out.emplace_back(text.substr(0, bar));
    // Stops here because npos + 1 wraps to 0, which would take off nothing and loop for ever.
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return out;
}

Json as_json(int v) {
  return v;
}
Json as_json(bool v) {
  return v;
}
Json as_json(const std::string &v) {
  return v;
}
Json as_json(const std::optional<int> &v) {
  return v ? Json(*v) : Json(nullptr);
}
Json as_json(const std::vector<std::string> &v) {
  Json out = Json::array();
  for (const auto &s : v) out.push_back(s);
  return out;
}
Json as_json(const std::map<std::string, std::string> &v) {
  Json out = Json::object();
  for (const auto &[k, s] : v) out[k] = s;
  return out;
}
Json as_json(const Owned &) {
  return Json::object();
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

// nullptr stands both for a missing key and for a cfg that is no object. The pointer leads into
// cfg and holds only while cfg is unchanged.
const Json *member(const Json &cfg, const SettingRow &setting) {
  if (!cfg.is_object()) return nullptr;
  const auto it = cfg.find(setting.key);
  return it != cfg.end() ? &*it : nullptr;
}

// One reader per typed form; `out` holds the default (or the theme's colour) on entry.
void read(const Json *v, const SettingRow &setting, int &out) {
  if (!v || !v->is_number()) return;
  // Clamped as a double first: a huge number never reaches the conversion to int.
  const double d = std::clamp(v->get<double>(), double(setting.min), double(setting.max));
  // With opacity's range of 10 to 100, 150 gives 100, 42.9 gives 42 and 3 gives 10.
  out = static_cast<int>(std::trunc(d));
}
void read(const Json *v, const SettingRow &, bool &out) {
  if (v && v->is_boolean()) out = v->get<bool>();
}
void read(const Json *v, const SettingRow &setting, std::string &out) {
  if (!v || !v->is_string()) return;
  const auto &text = v->get_ref<const std::string &>();
  switch (setting.kind) {
    case SettingType::choice:
      if (std::find(setting.choices.begin(), setting.choices.end(), text) != setting.choices.end())
        out = text;
      break;
    case SettingType::colour:
      if (is_colour(text)) out = text;
      break;
    default:
      out = text;
  }
}
// Unlike the plain int form, a missing or non-number value clears out instead of leaving what it
// held.
void read(const Json *v, const SettingRow &setting, std::optional<int> &out) {
  if (!v || !v->is_number()) {
    out.reset();
    return;
  }
  out = static_cast<int>(std::trunc(std::clamp(v->get<double>(), double(setting.min), double(setting.max))));
}
void read(const Json *v, const SettingRow &, std::vector<std::string> &out) {
  if (!v || !v->is_array()) return;
  // Entries are appended to what out already holds, and those that are not strings are skipped.
  for (const auto &p : *v)
    if (p.is_string()) out.push_back(p.get<std::string>());
}
void read(const Json *v, const SettingRow &, std::map<std::string, std::string> &out) {
  if (!v || !v->is_object()) return;
  for (const auto &[k, s] : v->items())
    if (s.is_string() && !s.get_ref<const std::string &>().empty()) out[k] = s.get<std::string>();
}
// Owned has no content, so two of them are equal and changed_parts reports nothing for such a key.
void read(const Json *, const SettingRow &, Owned &) {}

void take_text(std::string &out, const std::string &text) {
  out = text;
}
// Needed to compile: read_settings expands take_text for every member, and this empty form
// receives those that are not strings.
template <class T>
void take_text(T &, const std::string &) {}

}  // namespace

std::string language_choices() {
  std::string out = i18n::FOLLOW_SYSTEM;
  for (const i18n::Language &l : i18n::languages()) (out += '|') += l.code;
  return out;
}

bool is_colour(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return hex_digit(c) >= 0; });
}

const std::vector<SettingRow> &setting_rows() {
  static const std::vector<SettingRow> table = [] {
    // Defaults are taken from a Settings object because its member types select the as_json
    // overload; a bare {} from the table could not.
    const Settings d;
    std::vector<SettingRow> out;
#define VESKAR_SETTING_ROW(key, kind, def, min, max, choices, label, form, parts, saved)                 \
  out.push_back({#key, SettingType::kind, as_json(d.key), min, max, split_choices(choices), label, form, \
                 parts, saved != 0});
    VESKAR_SETTINGS(VESKAR_SETTING_ROW)
#undef VESKAR_SETTING_ROW
    return out;
  }();
  return table;
}

const SettingRow *find_setting(std::string_view key) {
  for (const auto &setting : setting_rows())
    if (key == setting.key) return &setting;
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> theme_colours(std::string_view name) {
  for (const Theme &t : THEMES) {
    if (name != t.name) continue;
    // self_ws_color, channel_color and global_channel_color belong to no theme and keep their own
    // defaults.
    return {{"accent_color", t.accent}, {"self_talk_color", t.accent}, {"ws_color", t.ws},
            {"user_color", t.user},     {"self_color", t.user},        {"global_color", t.global},
            {"bg_color", t.bg}};
  }
  return {};
}

// For example, {"theme": "forest", "bg_color": "red"} gives bg_color "#08140c", since the rejected
// value leaves the theme's colour in place.
Settings read_settings(const Json &cfg) {
  Settings s;
  const auto &table = setting_rows();
  std::size_t row = 0;
  // The theme is read first: its colours stand in for colour keys that are missing or do not parse.
  read(member(cfg, table[0]), table[0], s.theme);
  for (const auto &[key, colour] : theme_colours(s.theme)) {
#define VESKAR_THEME_COLOUR(k, kind, def, min, max, choices, label, form, parts, saved) \
  if (SettingType::kind == SettingType::colour && key == #k) take_text(s.k, colour);
    VESKAR_SETTINGS(VESKAR_THEME_COLOUR)
#undef VESKAR_THEME_COLOUR
  }
// Row 0 is the theme, already read above; row advances once per expansion to stay level with
// table.
#define VESKAR_READ_SETTING(k, kind, def, min, max, choices, label, form, parts, saved) \
  if (row > 0) read(member(cfg, table[row]), table[row], s.k);                          \
  ++row;
  VESKAR_SETTINGS(VESKAR_READ_SETTING)
#undef VESKAR_READ_SETTING
  return s;
}

// When opacity and show_channel differ the result is 1 | 2 = 3. PART_NONE does not prove the
// settings equal, as keys such as lang carry no part.
Parts changed_parts(const Settings &a, const Settings &b) {
  Parts out = PART_NONE;
#define VESKAR_CHANGED(k, kind, def, min, max, choices, label, form, parts, saved) \
  if (!(a.k == b.k)) out |= parts;
  VESKAR_SETTINGS(VESKAR_CHANGED)
#undef VESKAR_CHANGED
  return out;
}

}  // namespace veskar::overlay
