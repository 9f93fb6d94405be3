// The settings window's fields (theme, look, sizes, colours, hotkeys, behaviour toggles) and how the
// texts typed into them become settings values. The fields are the settings table's rows that carry a
// label, with the table's ranges and choices. Portable: the Win32 window only shows the fields and hands
// their texts back. User interface thread.
#pragma once

#include <map>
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
