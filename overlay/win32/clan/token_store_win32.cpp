// The token store on Windows: the token sealed with DPAPI for the current user (core/platform.h's
// protect_data), then base64, is the settings value itself; nothing else is written anywhere.
#include "core/clan/token_store.h"

#include <utility>

#include "core/platform.h"

namespace veskar::overlay::clan {

TokenStore::TokenStore(TokenStoreOptions options) : options_(std::move(options)) {}

std::string TokenStore::where() const {
  return "dpapi";
}

std::optional<std::string> TokenStore::store(std::string_view token, std::string &error) {
  const Result<std::string> sealed = protect_data(token);
  if (!sealed) {
    error = sealed.error().text;
    return std::nullopt;
  }
  return base64_encode(sealed.value());
}

std::optional<std::string> TokenStore::load(std::string_view settings_value, std::string &error) {
  const auto sealed = base64_decode(settings_value);
  if (!sealed || sealed->empty()) {
    error = "the stored token is not in a form this program writes";
    return std::nullopt;
  }
  Result<std::string> token = unprotect_data(*sealed);
  if (!token) {
    error = token.error().text;
    return std::nullopt;
  }
  return std::move(token).value();
}

void TokenStore::forget(std::string_view) {}

}  // namespace veskar::overlay::clan
