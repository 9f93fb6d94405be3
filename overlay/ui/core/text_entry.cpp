/*
 * Edits a line of UTF-8 text by whole sequences, keeping the caret at the start of one or at the
 * text's end. The constructor, set and typed keys put text in through insert, which drops broken
 * bytes and control characters and applies the limit. The caret steps in key can therefore rely on
 * text_ being well formed.
 */
#include "ui/core/text_entry.h"

namespace veskar::overlay::ui {
namespace {

// The length of a well-formed sequence at s[i], or 0: overlong forms, surrogates and values past
// U+10FFFF are refused as the standard says.
std::size_t well_formed_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The caller ensures i < s.size(); later bytes are read only after the length check below.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // Only the second byte's range depends on the first. ED A0 80 would be the surrogate U+D800, and
  // is refused because A0 is above 9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  return n;
}

bool is_control(std::string_view s, std::size_t i, std::size_t n) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (n == 1) return c < 0x20 || c == 0x7F;
  return n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;  // U+0080..U+009F
}

}  // namespace

std::size_t utf8_length_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const std::size_t n = well_formed_at(s, i);
  // A broken byte counts as 1 so that loops over the text move on.
  return n ? n : 1;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = well_formed_at(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

TextEntry::TextEntry(std::string text, std::size_t max_chars) : max_(max_chars) {
  set(text);
}

std::size_t TextEntry::chars() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text_.size(); i += utf8_length_at(text_, i)) ++n;
  return n;
}

void TextEntry::set(std::string_view text) {
  text_.clear();
  caret_ = 0;
  all_ = false;
  insert(text);
  // Set for an empty text too; the next key that edits or moves the caret clears it.
  all_ = true;
}

bool TextEntry::insert(std::string_view utf8) {
  if (all_) {
    // Typing over the selection replaces it, but a key that types nothing keeps it.
    bool types = false;
    for (std::size_t i = 0; i < utf8.size() && !types; i += utf8_length_at(utf8, i)) {
      const std::size_t n = well_formed_at(utf8, i);
      types = n && !is_control(utf8, i, n);
    }
    if (!types) return false;
    text_.clear();
    caret_ = 0;
    all_ = false;
  }
  // Counted after a selection was cleared, so the replacement has the whole limit to itself.
  std::size_t have = chars();
  std::string in;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = well_formed_at(utf8, i);
    if (!n) {
      // Skips one byte, not the rest: "a", a stray FF and "b" go in as "ab".
      ++i;
      continue;
    }
    if (!is_control(utf8, i, n)) {
      // With a limit of 5 and 3 characters present, "wxyz" goes in as "wx".
      if (max_ && have >= max_) break;
      in.append(utf8.substr(i, n));
      ++have;
    }
    i += n;
  }
  if (in.empty()) return false;
  text_.insert(caret_, in);
  caret_ += in.size();
  return true;
}

bool TextEntry::key(const KeyInput &k) {
  // The caret's character neighbours: whole sequences, never half of one.
  auto prev = [&](std::size_t at) {
    std::size_t p = at;
    while (p > 0) {
      --p;
      // Continuation bytes have the top bits 10. From offset 3 in "aé" this passes A9 and stops at
      // C3, offset 1.
      if ((static_cast<unsigned char>(text_[p]) & 0xC0) != 0x80) break;
    }
    return p;
  };
  switch (k.vk) {
    case VK_KEY_BACK:
      if (all_) {
        text_.clear();
        caret_ = 0;
      } else if (caret_ > 0) {
        const std::size_t p = prev(caret_);
        text_.erase(p, caret_ - p);
        caret_ = p;
      }
      all_ = false;
      // Taken even when there was nothing to erase.
      return true;
    case VK_KEY_DELETE:
      if (all_) {
        text_.clear();
        caret_ = 0;
      } else if (caret_ < text_.size()) {
        text_.erase(caret_, utf8_length_at(text_, caret_));
      }
      all_ = false;
      return true;
    case VK_KEY_LEFT:
      // With everything selected, Left goes to the start and Right to the end instead of moving by
      // one character.
      caret_ = all_ ? 0 : prev(caret_);
      all_ = false;
      return true;
    case VK_KEY_RIGHT:
      // At the end of the text the length is 0, so the caret stays.
      caret_ = all_ ? text_.size() : caret_ + utf8_length_at(text_, caret_);
      all_ = false;
      return true;
    case VK_KEY_HOME:
      caret_ = 0;
      all_ = false;
      return true;
    case VK_KEY_END:
      caret_ = text_.size();
      all_ = false;
      return true;
    case VK_KEY_ENTER:
    case VK_KEY_ESCAPE:
    case VK_KEY_TAB:
      return false;
    default:
      // A key whose text is all refused is left to the window.
      return !k.text.empty() && insert(k.text);
  }
}

}  // namespace veskar::overlay::ui
