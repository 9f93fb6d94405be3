// UTF-8 <-> UTF-16 conversion shared by the launcher, the plugin and the overlay application.
// Pure functions, callable from any thread. Malformed input never fails: each ill-formed sequence
// (or unpaired surrogate) becomes U+FFFD, so a conversion always yields a well-formed result.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veskar {

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);
// Appends one scalar value (not a surrogate, at most U+10FFFF) as UTF-8.
void append_utf8(std::string &out, char32_t cp);

// Paths as UTF-8 text and back, the same on every platform: the form in which a path crosses every
// boundary (settings files, logs, the snapshot, the command line).
inline std::string path_utf8(const std::filesystem::path &p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

#ifdef _WIN32
// On Windows wchar_t is a UTF-16 unit; these save a copy at the Win32 boundary.
std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);
#endif

}  // namespace veskar
