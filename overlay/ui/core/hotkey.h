// The text form of a global hotkey binding ("ctrl+shift+x", "alt+f9", "ctrl+numpad5") and its parsed form
// (modifier bits and a virtual-key code, as the system's hotkey registration takes them). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::overlay::ui {

inline constexpr std::uint32_t MOD_ALT_BIT = 0x1;
inline constexpr std::uint32_t MOD_CONTROL_BIT = 0x2;
inline constexpr std::uint32_t MOD_SHIFT_BIT = 0x4;
inline constexpr std::uint32_t MOD_WIN_BIT = 0x8;

struct Hotkey {
  std::uint32_t mods = 0;  // MOD_*_BIT
  std::uint32_t vk = 0;    // virtual-key code
  friend bool operator==(const Hotkey &, const Hotkey &) = default;
};

// Modifier and key names joined by "+", in any case and order, spaces around a name ignored. Exactly one
// key; a binding without a key, with two keys, an empty part or an unknown name yields nothing.
std::optional<Hotkey> parse_hotkey(std::string_view text);

// The canonical text: lower case, modifiers as ctrl, alt, shift, win in that order, then the key.
// Empty for a key code that has no name.
std::string fmt_hotkey(const Hotkey &hotkey);

// The name of a key code alone ("x", "f9", "numpad5"), empty when it has none. Used by the capture field.
std::string key_name(std::uint32_t vk);

}  // namespace veskar::overlay::ui
