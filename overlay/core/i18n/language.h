// Which language the overlay speaks: the player's setting when it names a shipped language, else the
// first of the system's user interface languages that we ship, else English. Pure functions but
// system_ui_languages(), which asks the system (win32/i18n, posix/i18n); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::overlay::i18n {

struct Language {
  const char *code;  // the catalog's file name without ".json"
  const char *name;  // as the language names itself
};
// The shipped languages, English first. A new language is a catalog file and a line here.
const std::vector<Language> &languages();
bool shipped(std::string_view code);

// The base language of a BCP 47 tag or POSIX locale name, lowercase: "de-DE" -> "de",
// "pt_BR.UTF-8@euro" -> "pt", "sr-Latn-RS" -> "sr"; "" for "C", "POSIX" and anything unreadable.
std::string base_language(std::string_view tag);

// The setting's value meaning "follow the system".
inline constexpr const char *FOLLOW_SYSTEM = "system";

// `setting` (a code, or FOLLOW_SYSTEM / empty), the system's languages in preference order.
std::string choose_language(std::string_view setting, const std::vector<std::string> &system);

// The POSIX order of the locale variables for messages: LC_ALL, then LC_MESSAGES, then LANG; the first
// one set and not empty decides. Empty when none is set.
std::vector<std::string> languages_from_locale(std::optional<std::string> lc_all,
                                               std::optional<std::string> lc_messages,
                                               std::optional<std::string> lang);

// The user's interface languages as the system lists them (Windows: GetUserPreferredUILanguages;
// POSIX: the locale variables above), most preferred first; empty when the system says nothing.
std::vector<std::string> system_ui_languages();

}  // namespace veskar::overlay::i18n
