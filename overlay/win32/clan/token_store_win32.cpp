// The token store on Windows: the token sealed with DPAPI for the current user (core/platform.h's
// protect_data), then base64, is the settings value itself; nothing else is written anywhere.
#include "core/clan/token_store.h"

#include <utility>

#include "core/platform.h"

namespace veskar::overlay::clan {
namespace {

// The store answers with the bytes, or nothing and the system's reason in `error`.
std::optional<std::string> bytes_or_reason(Result<std::string> result, std::string &error) {
  if (!result) {
    error = result.error().text;
    return std::nullopt;
  }
  return std::move(result).value();
}

}  // namespace

TokenStore::TokenStore(TokenStoreOptions options) : options_(std::move(options)) {}

std::string TokenStore::where() const {
  return "dpapi";
}

std::optional<std::string> TokenStore::store(std::string_view token, std::string &error) {
  const auto sealed = bytes_or_reason(protect_data(token), error);
  if (!sealed) return std::nullopt;
  return base64_encode(*sealed);
}

std::optional<std::string> TokenStore::load(std::string_view settings_value, std::string &error) {
  const auto sealed = base64_decode(settings_value);
  if (!sealed || sealed->empty()) {
    error = "the stored token is not in a form this program writes";
    return std::nullopt;
  }
  return bytes_or_reason(unprotect_data(*sealed), error);
}

void TokenStore::forget(std::string_view) {}

}  // namespace veskar::overlay::clan
