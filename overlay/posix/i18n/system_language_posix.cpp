// The user's language on POSIX: the locale variables, read as setlocale would for LC_MESSAGES.
#include <cstdlib>

#include "core/i18n/language.h"

namespace veskar::overlay::i18n {

namespace {
std::optional<std::string> env(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

std::vector<std::string> system_ui_languages() {
  return languages_from_locale(env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
}

}  // namespace veskar::overlay::i18n
