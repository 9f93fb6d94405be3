/*
 * Settles on one language code by passing the setting, then the system's tags, through
 * base_language() and looking each result up in a fixed list; the first match wins. The list is
 * built once, on first use, and only read afterwards, so threads need no lock.
 */
#include "core/i18n/language.h"

namespace veskar::overlay::i18n {

const std::vector<Language> &languages() {
  static const std::vector<Language> list = {
      {"en", "English"}, {"de", "Deutsch"}, {"fr", "Français"},
      {"ru", "Русский"}, {"pl", "Polski"},  {"es", "Español"},
  };
  return list;
}

bool shipped(std::string_view code) {
  for (const Language &l : languages())
    if (code == l.code) return true;
  return false;
}

std::string base_language(std::string_view tag) {
  std::string out;
  for (const char c : tag) {
    // The scan ends at the first separator, so what follows may hold digits or anything else:
    // "de-1996" gives "de", but "de1" gives "".
    if (c == '-' || c == '_' || c == '.' || c == '@') break;
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z')
      out += c;
    else
      return {};
  }
  if (out.size() < 2 || out.size() > 3) return {};  // "C", "POSIX" and the like name no language
  return out;
}

std::string choose_language(std::string_view setting, const std::vector<std::string> &system) {
  // A setting that is unreadable or not shipped is no error: "it" falls through to the system's
  // languages as if nothing were set.
  if (!setting.empty() && setting != FOLLOW_SYSTEM) {
    const std::string code = base_language(setting);
    if (shipped(code)) return code;
  }
  for (const std::string &tag : system) {
    const std::string code = base_language(tag);
    if (shipped(code)) return code;
  }
  return "en";
}

std::vector<std::string> languages_from_locale(std::optional<std::string> lc_all,
                                               std::optional<std::string> lc_messages,
                                               std::optional<std::string> lang) {
  for (auto *v : {&lc_all, &lc_messages, &lang})
    if (*v && !(*v)->empty()) return {**v};
  return {};
}

}  // namespace veskar::overlay::i18n
