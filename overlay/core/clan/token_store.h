// TokenStore: keeps the device token that links this PC, only protected. The settings key
// "account_token" holds what store() returns: on Windows the token sealed for the current user
// (DPAPI) in base64; elsewhere a marker naming where the token is (the desktop's secret service when a
// session bus offers one, else a 0600 file in the user's config folder), never the token itself.
// Not thread-safe; may wait on the session bus, so its owner calls it off the interface thread.
// Never logs, and no error text it gives contains the token.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::overlay::clan {

struct TokenStoreOptions {
  // The user's config folder (the file store's "<config>/veskar/account_token"); empty: the system's
  // ($XDG_CONFIG_HOME or ~/.config). Unused on Windows.
  std::filesystem::path config_dir;
  // Whether the secret service may be asked; false keeps to the file (tests, and a user who said so).
  bool use_secret_service = true;
};

class TokenStore {
 public:
  explicit TokenStore(TokenStoreOptions options = {});

  // Protects `token`; returns the settings value, or nullopt with the reason.
  std::optional<std::string> store(std::string_view token, std::string &error);
  // The token a settings value stands for; nullopt with the reason when it cannot be had (another
  // user's seal, a removed file, a value this build does not know).
  std::optional<std::string> load(std::string_view settings_value, std::string &error);
  // Removes what the value stands for (unlinking). Nothing to do on Windows, where the value is all.
  void forget(std::string_view settings_value);

  // Where store() puts a token now: "dpapi", "secret-service" or "file".
  std::string where() const;

 private:
  TokenStoreOptions options_;
};

// Standard base64 with padding; decode returns nullopt for anything else.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace veskar::overlay::clan
