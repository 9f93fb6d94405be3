/*
 * Translates keys between the binding grammar and X, keeping no state between calls. Codes and
 * modifier bits go through number ranges and small tables, and the reverse functions search those
 * same mappings, so an entry added for one direction serves both. Only keysym_text works from the
 * keysym's own number.
 */
#include "ui/x11/x11_keys.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

#include "ui/core/hotkey.h"
#include "veskar/utf.h"

namespace veskar::overlay::ui {

unsigned long keysym_for(std::uint32_t vk) {
  // Codes and keysyms both run without gaps here, so the offset carries over: 0x43 gives XK_a + 2,
  // XK_c.
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
  // 0x87 is 23 past 0x70, so the range ends at XK_F24.
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  static constexpr std::array<std::pair<std::uint32_t, unsigned long>, 37> named{{
      {0x20, XK_space},       {0x0D, XK_Return},       {0x09, XK_Tab},         {0x1B, XK_Escape},
      {0x08, XK_BackSpace},   {0x2D, XK_Insert},       {0x2E, XK_Delete},      {0x24, XK_Home},
      {0x23, XK_End},         {0x21, XK_Prior},        {0x22, XK_Next},        {0x26, XK_Up},
      {0x28, XK_Down},        {0x25, XK_Left},         {0x27, XK_Right},       {0x13, XK_Pause},
      {0x2C, XK_Print},       {0x14, XK_Caps_Lock},    {0x91, XK_Scroll_Lock}, {0x90, XK_Num_Lock},
      {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},       {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal},
      {0x6F, XK_KP_Divide},   {0xBD, XK_minus},        {0xBB, XK_equal},       {0xBC, XK_comma},
      {0xBE, XK_period},      {0xBF, XK_slash},        {0xBA, XK_semicolon},   {0xDE, XK_apostrophe},
      {0xDB, XK_bracketleft}, {0xDD, XK_bracketright}, {0xDC, XK_backslash},   {0xC0, XK_grave},
      {0x5D, XK_Menu},
  }};
  for (const auto &[code, sym] : named)
    if (code == vk) return sym;
  return 0;
}

// The hotkey's modifier bits and the X server's masks for the same keys, both ways.
constexpr std::array<std::pair<std::uint32_t, unsigned>, 4> MODIFIER_MASKS{{
    {MOD_CONTROL_BIT, ControlMask},
    {MOD_ALT_BIT, Mod1Mask},
    {MOD_SHIFT_BIT, ShiftMask},
    {MOD_WIN_BIT, Mod4Mask},
}};

unsigned x_modifiers(std::uint32_t mods) {
  unsigned m = 0;
  for (const auto &[bit, mask] : MODIFIER_MASKS)
    if (mods & bit) m |= mask;
  return m;
}

std::uint32_t vk_for_keysym(unsigned long sym) {
  // keysym_for yields lower-case letters only, so without this fold XK_C would match no code.
  if (sym >= XK_A && sym <= XK_Z) sym = XK_a + (sym - XK_A);
  for (std::uint32_t vk = 1; vk < 0xFF; ++vk)
    if (keysym_for(vk) == sym) return vk;
  return 0;
}

// State bits outside the table, such as LockMask, drop out: ControlMask | LockMask gives just
// MOD_CONTROL_BIT.
std::uint32_t modifiers_from_x(unsigned state) {
  std::uint32_t m = 0;
  for (const auto &[bit, mask] : MODIFIER_MASKS)
    if (state & mask) m |= bit;
  return m;
}

std::string keysym_text(unsigned long sym) {
  std::uint32_t cp = 0;
  // A keysym outside these ranges, XK_Return for one, leaves cp at 0; 0x010020AC gives U+20AC.
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF))
    cp = static_cast<std::uint32_t>(sym);  // Latin-1 keysyms are their code points
  else if ((sym & 0xFF000000UL) == 0x01000000UL)
    cp = static_cast<std::uint32_t>(sym & 0x00FFFFFFUL);  // the Unicode range
  else if (sym >= XK_KP_0 && sym <= XK_KP_9)
    cp = '0' + static_cast<std::uint32_t>(sym - XK_KP_0);
  // The 24-bit mask above lets through values up to 0xFFFFFF, so surrogates and numbers past
  // Unicode's end are refused before encoding, along with control characters and the unmatched 0.
  if (cp < 0x20 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  std::string out;
  append_utf8(out, cp);
  return out;
}

}  // namespace veskar::overlay::ui
