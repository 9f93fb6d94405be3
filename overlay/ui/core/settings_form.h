// The settings window's model: its sections (look, sizes, colours, who is listed, position and hotkeys),
// their fields with a line of explanation where the label is not enough, the choices' shown texts, the
// defaults for "Reset to defaults", the colour swatches, and how the texts typed into the fields become
// settings values. The fields are the settings table's rows that carry a label, with the table's ranges,
// choices and sections. Portable: every platform's window shows these and hands the texts back. User
// interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings_table.h"

namespace veskar::overlay::ui {

using FieldKind = SettingType;
using Field = SettingRow;

// In the order the window shows them.
const std::vector<Field> &settings_fields();

// The field's label and a choice's name as the window shows them, in the language in use (catalog keys
// "settings.field.<key>" and "settings.choice.<key>.<choice>"; a language is named in its own tongue).
std::string field_label(const Field &f);
std::string choice_label(const Field &f, const std::string &choice);

// A titled group of fields, as the window shows it: the table's FORM_* sections, in their order. A
// window may add sections of its own (the clan link) after these; they are not settings of the table.
// The title is in the language in use ("settings.section.<name>"); the UI thread's.
struct FormSection {
  int id = 0;         // FORM_LOOK, FORM_SIZES, ...
  std::string title;  // "Look", "Sizes", ...
  std::vector<Field> fields;
};
const std::vector<FormSection> &settings_sections();

// The line of explanation shown under a field whose label does not say all ("Minimal above": how many
// people make a crowd), "settings.help.<key>"; empty when the label is enough.
std::string field_help(std::string_view key);

// The text a choice shows in its list ("top_right" -> "Top right"): choice_label; the settings keep the
// choice itself.
std::string choice_text(const Field &f, std::string_view choice);

// "Reset to defaults": the settings with every field of the form back to the table's default. Keys the
// form does not show (position, nicknames, priority, per-person audio, the clan link's) stay as they are.
Json form_defaults(const Json &settings);

// A colour field's swatch: the colour its text names, without the alpha; nothing while the text is no
// colour. picked_colour writes a colour chosen in a picker back as text, keeping the alpha the old text
// had ("#rrggbbaa" stays eight digits).
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb &, const Rgb &) = default;
};
std::optional<Rgb> swatch_colour(std::string_view text);
std::string picked_colour(std::string_view old_text, Rgb picked);

// The text a field starts with for these settings ("1"/"0" for a toggle); the table's default for a
// key the settings lack.
std::string field_text(const Field &f, const Json &settings);

struct FormResult {
  Json settings;                    // the settings with every valid entry placed over them
  std::vector<std::string> errors;  // one line per field whose text was refused; that key is unchanged
};

// entries: settings key -> the text typed (or "1"/"0" for a toggle). Integers must be whole numbers in
// range, colours "#rrggbb" or "#rrggbbaa", hotkeys a binding the grammar accepts (written back in its
// canonical form), choices one of the field's choices. Keys not in entries stay as they are.
FormResult apply_form(const Json &settings, const std::map<std::string, std::string> &entries);

// The text of a key pressed in the hotkey capture field with the modifiers held (MOD_*_BIT): the
// canonical binding, or empty while only modifiers are down or for a key without a name.
std::string capture_binding(std::uint32_t mods, std::uint32_t vk);

}  // namespace veskar::overlay::ui
