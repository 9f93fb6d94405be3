// Extended window style of the overlay for each input mode, and the stacking flags it is raised with.
// Pure values: callable from any thread; the window applies them on the user interface thread.
#pragma once

#include <cstdint>

namespace veskar::overlay::ui {

inline constexpr std::uint32_t EX_TRANSPARENT = 0x00000020;  // clicks fall through to the window below
inline constexpr std::uint32_t EX_NOACTIVATE = 0x08000000;   // never takes the focus from the game
inline constexpr std::uint32_t EX_TOPMOST = 0x00000008;
inline constexpr std::uint32_t SWP_STAY = 19;  // no size, no move, no activation: the game keeps its input

// The extended style for an input mode, from the current one with every other bit kept: click-through
// sets both input bits, edit mode clears both.
constexpr std::uint32_t input_ex_style(std::uint32_t style, bool click_through) {
  constexpr std::uint32_t bits = EX_TRANSPARENT | EX_NOACTIVATE;
  return click_through ? (style | bits) : (style & ~bits);
}

}  // namespace veskar::overlay::ui
