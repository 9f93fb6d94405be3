// The settings window's fields (theme, look, sizes, colours, hotkeys, behaviour toggles) and how the
// texts typed into them become settings values. Portable: the Win32 window only shows the fields and
// hands their texts back. User interface thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskar::ui {

enum class FieldKind { choice, integer, colour, hotkey, toggle };

struct Field {
  const char *key;  // the settings key
  const char *label;
  FieldKind kind;
  int min = 0, max = 0;              // integer
  std::vector<std::string> choices;  // choice
};

// In the order the window shows them.
const std::vector<Field> &settings_fields();

// The text a field starts with for these settings ("1"/"0" for a toggle).
std::string field_text(const Field &f, const nlohmann::json &settings);

struct FormResult {
  nlohmann::json settings;          // the settings with every valid entry placed over them
  std::vector<std::string> errors;  // one line per field whose text was refused; that key is unchanged
};

// entries: settings key -> the text typed (or "1"/"0" for a toggle). Integers must be whole numbers in
// range, colours "#rrggbb" or "#rrggbbaa", hotkeys a binding the grammar accepts (written back in its
// canonical form), choices one of the field's choices. Keys not in entries stay as they are.
FormResult apply_form(const nlohmann::json &settings, const std::map<std::string, std::string> &entries);

// The text of a key pressed in the hotkey capture field with the modifiers held (MOD_*_BIT): the
// canonical binding, or empty while only modifiers are down or for a key without a name.
std::string capture_binding(std::uint32_t mods, std::uint32_t vk);

}  // namespace veskar::ui
