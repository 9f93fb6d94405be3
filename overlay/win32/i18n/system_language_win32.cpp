// The user's interface languages on Windows: GetUserPreferredUILanguages, as BCP 47 names.
#include <windows.h>

#include <veskar/utf.h>

#include "core/i18n/language.h"

namespace veskar::overlay::i18n {

std::vector<std::string> system_ui_languages() {
  ULONG count = 0, size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
  std::wstring buffer(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
  // A list of strings, each ended by a NUL, the list by one more.
  std::vector<std::string> out;
  for (std::size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
    const std::size_t end = buffer.find(L'\0', at);
    out.push_back(wide_to_utf8(std::wstring_view(buffer).substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

}  // namespace veskar::overlay::i18n
