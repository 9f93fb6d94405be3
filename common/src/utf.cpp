/*
 * Converts text between UTF-8 and UTF-16 one code point at a time; malformed input turns into
 * U+FFFD instead of an error, and the conversion goes on behind it. Two templates do the work on
 * top of decode_utf8 and append_utf8, so that char16_t and, on Windows, wchar_t share one
 * implementation.
 */
#include "veskar/utf.h"

#include <cstdint>

namespace veskar {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one scalar value at utf8[i], advancing i past what was consumed (at least one byte).
char32_t decode_utf8(std::string_view utf8, size_t &i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(utf8[k]); };
  const uint8_t lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  // The smallest value that needs this many bytes. Anything below it is an overlong form: C0 AF
  // decodes to 0x2F, under the 0x80 of two bytes, and is refused.
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return REPLACEMENT;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks a sequence is not consumed, so it is decoded next in its own right: C3
    // 61 gives U+FFFD and then 'a'.
    if (i >= utf8.size() || (byte(i) & 0xC0) != 0x80) return REPLACEMENT;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return REPLACEMENT;
  return cp;
}

}  // namespace

void append_utf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

template <typename Unit>
std::basic_string<Unit> to_utf16(std::string_view utf8) {
  std::basic_string<Unit> out;
  // Enough for every input: a surrogate pair takes four bytes, and anything else yields one unit
  // from at least one byte.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = decode_utf8(utf8, i);
    if (cp >= 0x10000) {
      out += static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<Unit>(cp);
    }
  }
  return out;
}

template <typename Unit>
std::string from_utf16(std::basic_string_view<Unit> utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(utf16[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
      const char32_t low = static_cast<char16_t>(utf16[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83C DFAE gives 0x10000 + (0x3C << 10) + 0x3AE = 0x1F3AE.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate that gets here has no partner; the unit after it is still read on the next pass.
    append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? REPLACEMENT : unit);
  }
  return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  return to_utf16<char16_t>(utf8);
}
std::string utf16_to_utf8(std::u16string_view utf16) {
  return from_utf16<char16_t>(utf16);
}

#ifdef _WIN32
std::wstring utf8_to_wide(std::string_view utf8) {
  return to_utf16<wchar_t>(utf8);
}
std::string wide_to_utf8(std::wstring_view wide) {
  return from_utf16<wchar_t>(wide);
}
#endif

}  // namespace veskar
