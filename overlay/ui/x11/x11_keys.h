// The X keysym that stands for one of the binding grammar's key codes and back, the X modifier mask of
// its modifier bits and back, and the text a keysym types. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace veskar::overlay::ui {

// 0 when the key code has no keysym here.
unsigned long keysym_for(std::uint32_t vk);
// ControlMask, Mod1Mask (alt), ShiftMask, Mod4Mask (super) for the MOD_*_BIT set in mods.
unsigned x_modifiers(std::uint32_t mods);

// The grammar's code of an unshifted keysym (XK_a, XK_Return, XK_KP_5), 0 when it has none.
std::uint32_t vk_for_keysym(unsigned long sym);
// MOD_*_BIT for the X modifier state.
std::uint32_t modifiers_from_x(unsigned state);
// UTF-8 for a keysym that types a character (Latin-1 keysyms and the Unicode range), empty for others:
// what a key types where no input method is running.
std::string keysym_text(unsigned long sym);

}  // namespace veskar::overlay::ui
