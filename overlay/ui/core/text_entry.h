// One line of text being typed (a nickname, a number, a colour): the UTF-8 text, the caret between two
// characters, the whole text selected as a field starts (so typing replaces it), and the editing keys.
// Key codes are the binding grammar's (the Windows virtual-key codes, as ui/core/hotkey.h names them), so
// every window system hands over the same. Plain value, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskar::overlay::ui {

// The editing keys' codes.
inline constexpr std::uint32_t VK_KEY_BACK = 0x08, VK_KEY_TAB = 0x09, VK_KEY_ENTER = 0x0D,
                               VK_KEY_ESCAPE = 0x1B, VK_KEY_END = 0x23, VK_KEY_HOME = 0x24,
                               VK_KEY_LEFT = 0x25, VK_KEY_UP = 0x26, VK_KEY_RIGHT = 0x27, VK_KEY_DOWN = 0x28,
                               VK_KEY_DELETE = 0x2E, VK_KEY_SPACE = 0x20;

// A key pressed in one of the program's own windows: its code (0 for a key the grammar has no code for),
// the modifiers held (MOD_*_BIT) and the text it types in the user's layout and input method (UTF-8,
// empty for the editing keys and for a dead key still waiting for its letter).
struct KeyInput {
  std::uint32_t vk = 0;
  std::uint32_t mods = 0;
  std::string text;
};

class TextEntry {
 public:
  // max_chars: how many characters (code points) the text may hold; 0 for no limit.
  explicit TextEntry(std::string text = {}, std::size_t max_chars = 0);

  const std::string &text() const { return text_; }
  std::size_t caret() const { return caret_; }  // a byte offset at a character's start
  bool all_selected() const { return all_; }
  std::size_t max_chars() const { return max_; }

  // Replaces the text (cut to the limit at a character's end), the caret at its end, all selected.
  void set(std::string_view text);
  // Typed text at the caret, over the selection: control characters and broken UTF-8 are left out, and
  // what passes the limit. False when nothing went in.
  bool insert(std::string_view utf8);
  // Backspace, Delete, Left, Right, Home, End; the typed text of any other key. True when the key was
  // the field's (Enter, Escape and Tab are never: the window decides what they do).
  bool key(const KeyInput &k);

 private:
  std::size_t chars() const;
  std::string text_;
  std::size_t caret_ = 0;
  std::size_t max_ = 0;
  bool all_ = false;
};

// The byte length of the UTF-8 sequence starting at s[i] (1 for a byte that starts none), and whether
// the text is valid UTF-8 throughout.
std::size_t utf8_length_at(std::string_view s, std::size_t i);
bool valid_utf8(std::string_view s);

}  // namespace veskar::overlay::ui
