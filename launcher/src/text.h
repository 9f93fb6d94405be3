// The launcher's native text: UTF-16 (wchar_t) on Windows, bytes (UTF-8) on POSIX, so paths reach the
// system unchanged. Pure definitions; no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veskar::launcher {

#ifdef _WIN32
using Char = wchar_t;
#define VESKAR_T(s) L##s
#define VESKAR_TEXT_FORMAT "%ls"  // printf's conversion for a Text's c_str()
inline constexpr Char SEPARATOR = L'\\';
#else
using Char = char;
#define VESKAR_T(s) s
#define VESKAR_TEXT_FORMAT "%s"
inline constexpr Char SEPARATOR = '/';
#endif

using Text = std::basic_string<Char>;
using TextView = std::basic_string_view<Char>;

// Every path the launcher forms, with its terminator, fits this many characters.
inline constexpr std::size_t PATH_CAPACITY = 4096;

}  // namespace veskar::launcher
