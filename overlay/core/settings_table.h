// The one table of the overlay's settings: every key's type, default, range or choices, label and the
// parts of the window it affects. The typed Settings, the file's defaults, the reading with its clamps
// and the settings form all come from it; a new setting is one row. Plain data and pure functions: any
// thread, no state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskar::overlay {

using Json = nlohmann::ordered_json;

enum class SettingType {
  integer,   // a whole number within [min, max]
  toggle,    // true or false
  choice,    // one of the row's choices
  colour,    // "#rrggbb" or "#rrggbbaa"
  hotkey,    // a key binding; the hotkey registry parses it and keeps the last good one
  text,      // any text
  position,  // a whole number or null (not placed yet)
  keys,      // a list of person keys
  names,     // person key -> text
  owned,     // kept by its owner in its own form (the per-person audio preferences)
};

// The parts of the window a setting affects: who must look again after a change.
using Parts = std::uint32_t;
inline constexpr Parts PART_LOOK = 1;      // drawing: sizes, colours, styles
inline constexpr Parts PART_ROWS = 2;      // who is listed and how
inline constexpr Parts PART_HOTKEYS = 4;   // the global hotkeys
inline constexpr Parts PART_POSITION = 8;  // where the window sits
inline constexpr Parts PART_MUSIC = 16;    // the music panel
inline constexpr Parts PART_TEXTS = 32;    // the language every text is shown in
inline constexpr Parts PART_NONE = 0;

// An owned setting has no typed value here.
struct Owned {
  friend bool operator==(const Owned &, const Owned &) = default;
};

// The typed form of each kind.
template <SettingType KIND>
auto setting_value() {
  if constexpr (KIND == SettingType::integer)
    return int{};
  else if constexpr (KIND == SettingType::toggle)
    return bool{};
  else if constexpr (KIND == SettingType::position)
    return std::optional<int>{};
  else if constexpr (KIND == SettingType::keys)
    return std::vector<std::string>{};
  else if constexpr (KIND == SettingType::names)
    return std::map<std::string, std::string>{};
  else if constexpr (KIND == SettingType::owned)
    return Owned{};
  else
    return std::string{};  // choice, colour, hotkey, text
}
template <SettingType KIND>
using SettingValue = decltype(setting_value<KIND>());

inline constexpr int NO_LIMIT = 1000000;

// The settings form's sections, in the order it shows them. A row's place in the form is its section
// plus its place inside it (FORM_SIZES + 3: the third field of "Sizes").
inline constexpr int FORM_SECTION = 100;  // places 1..99 inside each section
inline constexpr int FORM_LOOK = 1 * FORM_SECTION;
inline constexpr int FORM_SIZES = 2 * FORM_SECTION;
inline constexpr int FORM_COLOURS = 3 * FORM_SECTION;
inline constexpr int FORM_LIST = 4 * FORM_SECTION;
inline constexpr int FORM_PLACE = 5 * FORM_SECTION;

// The table. Columns: key, type, default, min, max, choices ("a|b"), form label ("" = not in the form),
// place in the form (0 = not shown, else a FORM_* section plus the place inside it), parts affected,
// written with the defaults (0: the key appears in the file only once it has a value of its own). Rows in
// the order the file is written.
// "lang" is the file's old key, "en" in every file written so far, so it cannot tell a choice from the
// default: "language" ("system" or a shipped language's code, language_choices()) is the player's choice.
// "update_source": the folder (URL) of the application's own updates; empty: the clan hub's "/updates/"
// when "hub_address" names a hub, else no checks.
#define VESKAR_SETTINGS(X)                                                                                \
  X(theme, choice, "default", 0, 0, "default|ember|forest|mono", "Theme", FORM_LOOK + 1, PART_LOOK, 1)    \
  X(overlay_style, choice, "transparent", 0, 0, "transparent|panel", "Look", FORM_LOOK + 2, PART_LOOK, 1) \
  X(avatar_style, choice, "icon", 0, 0, "icon|initials", "Avatars", FORM_LOOK + 5, PART_LOOK, 1)          \
  X(opacity, integer, 85, 10, 100, "", "Opacity (%)", FORM_LOOK + 3, PART_LOOK, 1)                        \
  X(font_size, integer, 16, 8, 48, "", "Font size", FORM_SIZES + 1, PART_LOOK, 1)                         \
  X(overlay_width, integer, 225, 120, 800, "", "Width", FORM_SIZES + 3, PART_LOOK, 1)                     \
  X(bg_color, colour, "#0a0f14", 0, 0, "", "Background", FORM_COLOURS + 1, PART_LOOK, 1)                  \
  X(accent_color, colour, "#00f0ff", 0, 0, "", "Talking", FORM_COLOURS + 4, PART_LOOK, 1)                 \
  X(self_talk_color, colour, "#00f0ff", 0, 0, "", "", 0, PART_LOOK, 1)                                    \
  X(ws_color, colour, "#ad5ecf", 0, 0, "", "Whisper / shout", FORM_COLOURS + 5, PART_LOOK, 1)             \
  X(self_ws_color, colour, "#e8252c", 0, 0, "", "", 0, PART_LOOK, 1)                                      \
  X(self_color, colour, "#718096", 0, 0, "", "Your name", FORM_COLOURS + 3, PART_LOOK, 1)                 \
  X(user_color, colour, "#718096", 0, 0, "", "Names", FORM_COLOURS + 2, PART_LOOK, 1)                     \
  X(global_color, colour, "#ffbf00", 0, 0, "", "Elsewhere", FORM_COLOURS + 6, PART_LOOK, 1)               \
  X(channel_color, colour, "#ffffff", 0, 0, "", "Channel name", FORM_COLOURS + 7, PART_LOOK, 1)           \
  X(global_channel_color, colour, "#ffffff", 0, 0, "", "", 0, PART_LOOK, 1)                               \
  X(channel_font_size, integer, 11, 6, 40, "", "Channel font size", FORM_SIZES + 11, PART_LOOK, 1)        \
  X(channel_font_weight, integer, 500, 100, 900, "", "", 0, PART_LOOK, 1)                                 \
  X(channel_padding_left, integer, 8, 0, 100, "", "", 0, PART_LOOK, 1)                                    \
  X(show_global_header, toggle, true, 0, 0, "", "Header above them", FORM_LIST + 9, PART_LOOK, 1)         \
  X(global_font_size, integer, 16, 6, 48, "", "Elsewhere font size", FORM_SIZES + 12, PART_LOOK, 1)       \
  X(self_highlight, toggle, true, 0, 0, "", "Highlight yourself", FORM_LOOK + 6, PART_LOOK, 1)            \
  X(avatars, toggle, true, 0, 0, "", "Show avatars", FORM_LOOK + 4, PART_LOOK, 1)                         \
  X(compact, toggle, false, 0, 0, "", "Compact rows", FORM_SIZES + 6, PART_LOOK, 1)                       \
  X(global_avatars, toggle, true, 0, 0, "", "", 0, PART_LOOK, 1)                                          \
  X(global_speakers, toggle, true, 0, 0, "", "People talking elsewhere", FORM_LIST + 8, PART_ROWS, 1)     \
  X(show_channel, toggle, true, 0, 0, "", "Show the channel name", FORM_LIST + 1, PART_ROWS, 1)           \
  X(row_padding, integer, 7, 0, 30, "", "Row padding", FORM_SIZES + 7, PART_LOOK, 1)                      \
  X(row_padding_right, integer, 8, 0, 30, "", "", 0, PART_LOOK, 1)                                        \
  X(row_gap, integer, 2, 0, 30, "", "Row gap", FORM_SIZES + 8, PART_LOOK, 1)                              \
  X(row_radius, integer, 10, 0, 30, "", "Row radius", FORM_SIZES + 9, PART_LOOK, 1)                       \
  X(avatar_size, integer, 18, 8, 64, "", "Avatar size", FORM_SIZES + 10, PART_LOOK, 1)                    \
  X(avatar_gap, integer, 0, 0, 30, "", "", 0, PART_LOOK, 1)                                               \
  X(active_only, toggle, false, 0, 0, "", "Only people talking", FORM_LIST + 2, PART_ROWS, 1)             \
  X(auto_minimal, toggle, false, 0, 0, "", "Only people talking in a crowd", FORM_LIST + 3, PART_ROWS, 1) \
  X(auto_minimal_threshold, integer, 5, 1, 100, "", "Minimal above", FORM_LIST + 4, PART_ROWS, 1)         \
  X(speak_timeout, integer, 3, 0, 60, "", "Speak timeout (s)", FORM_LIST + 5, PART_ROWS, 1)               \
  X(global_speak_timeout, integer, 5, 0, 60, "", "Elsewhere timeout (s)", FORM_LIST + 10, PART_ROWS, 1)   \
  X(font_weight, integer, 400, 100, 900, "", "Font weight", FORM_SIZES + 2, PART_LOOK, 1)                 \
  X(global_font_weight, integer, 400, 100, 900, "", "", 0, PART_LOOK, 1)                                  \
  X(lang, text, "en", 0, 0, "", "", 0, PART_NONE, 1)                                                      \
  X(language, choice, "system", 0, 0, language_choices(), "Language", FORM_LOOK + 7, PART_TEXTS, 0)       \
  X(update_source, text, "", 0, 0, "", "", 0, PART_NONE, 0)                                               \
  X(join_highlight, toggle, true, 0, 0, "", "Highlight who joins", FORM_LIST + 6, PART_ROWS, 1)           \
  X(hotkey, hotkey, "ctrl+shift+x", 0, 0, "", "Edit mode hotkey", FORM_PLACE + 2, PART_HOTKEYS, 1)        \
  X(radio_hotkey, hotkey, "ctrl+shift+z", 0, 0, "", "Music hotkey", FORM_PLACE + 3, PART_HOTKEYS, 1)      \
  X(radio_panel_locked, toggle, true, 0, 0, "", "", 0, PART_MUSIC, 1)                                     \
  X(radio_panel_x, position, std::nullopt, -NO_LIMIT, NO_LIMIT, "", "", 0, PART_MUSIC, 1)                 \
  X(radio_panel_y, position, std::nullopt, -NO_LIMIT, NO_LIMIT, "", "", 0, PART_MUSIC, 1)                 \
  X(priority, keys, {}, 0, 0, "", "", 0, PART_ROWS, 1)                                                    \
  X(nicknames, names, {}, 0, 0, "", "", 0, PART_ROWS, 1)                                                  \
  X(radio_volume, integer, 50, 0, 100, "", "", 0, PART_MUSIC, 1)                                          \
  X(radio_volume_before_mute, integer, 50, 0, 100, "", "", 0, PART_MUSIC, 1)                              \
  X(radio_time_mode, text, "elapsed", 0, 0, "", "", 0, PART_MUSIC, 1)                                     \
  X(radio_compact, toggle, false, 0, 0, "", "", 0, PART_MUSIC, 1)                                         \
  X(radio_compact_width, integer, 400, 0, NO_LIMIT, "", "", 0, PART_MUSIC, 1)                             \
  X(last_seen_version, text, "", 0, 0, "", "", 0, PART_NONE, 1)                                           \
  X(local_audio, owned, {}, 0, 0, "", "", 0, PART_ROWS, 1)                                                \
  X(columns, integer, 1, 1, 4, "", "Columns", FORM_SIZES + 4, PART_LOOK, 0)                               \
  X(row_size, choice, "normal", 0, 0, "normal|small|tiny", "Row size", FORM_SIZES + 5, PART_LOOK, 0)      \
  X(join_notices, toggle, true, 0, 0, "", "Say who joins and leaves", FORM_LIST + 7, PART_ROWS, 0)        \
  X(position, choice, "free", 0, 0, "free|top_left|top_right|bottom_left|bottom_right", "Position",       \
    FORM_PLACE + 1, PART_POSITION, 0)                                                                     \
  X(hub_address, text, "", 0, 0, "", "", 0, PART_NONE, 0)                                                 \
  X(account_token, text, "", 0, 0, "", "", 0, PART_NONE, 0)                                               \
  X(account_clan, text, "", 0, 0, "", "", 0, PART_NONE, 0)                                                \
  X(account_member, text, "", 0, 0, "", "", 0, PART_NONE, 0)                                              \
  X(x, integer, 50, -NO_LIMIT, NO_LIMIT, "", "", 0, PART_POSITION, 0)                                     \
  X(y, integer, 50, -NO_LIMIT, NO_LIMIT, "", "", 0, PART_POSITION, 0)

// Every setting, typed and within its range.
struct Settings {
#define VESKAR_SETTING_MEMBER(key, kind, def, min, max, choices, label, form, parts, saved) \
  SettingValue<SettingType::kind> key = def;
  VESKAR_SETTINGS(VESKAR_SETTING_MEMBER)
#undef VESKAR_SETTING_MEMBER
  friend bool operator==(const Settings &, const Settings &) = default;
};

struct SettingRow {
  const char *key;
  SettingType kind;
  Json fallback;  // the default, as the file writes it
  int min = 0, max = 0;
  std::vector<std::string> choices;
  const char *label;
  int form;  // place in the settings form, 0 when the form does not show it
  Parts parts;
  bool with_defaults;  // written with the defaults into a new file
};

// The rows, in file order.
const std::vector<SettingRow> &setting_rows();
const SettingRow *find_setting(std::string_view key);

// The settings file's object read into typed values: a missing key, a value of the wrong type, a
// choice that is not one of the row's, a colour that does not parse each take the default (for a colour
// key, the built-in theme's colour when "theme" names one); whole numbers are brought into their range.
Settings read_settings(const Json &cfg);

// The parts whose settings differ between a and b.
Parts changed_parts(const Settings &a, const Settings &b);

// The colour keys a built-in theme sets ("accent_color" -> "#00f0ff", ...); empty for an unknown name.
// Choosing a theme in the settings window writes them, since a saved file names every colour key.
std::vector<std::pair<std::string, std::string>> theme_colours(std::string_view name);

// The choices of "language": "system" (follow the system's language), then every shipped language.
std::string language_choices();

// "#rrggbb" or "#rrggbbaa", hex digits of either case.
bool is_colour(std::string_view text);

}  // namespace veskar::overlay
