// The X keysym that stands for one of the binding grammar's key codes, and the X modifier mask of its
// modifier bits. Pure functions.
#pragma once

#include <cstdint>

namespace veskar::overlay::ui {

// 0 when the key code has no keysym here.
unsigned long keysym_for(std::uint32_t vk);
// ControlMask, Mod1Mask (alt), ShiftMask, Mod4Mask (super) for the MOD_*_BIT set in mods.
unsigned x_modifiers(std::uint32_t mods);

}  // namespace veskar::overlay::ui
