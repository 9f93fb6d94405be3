// The hub's address split into what a connection needs. Pure function, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::overlay::clan {

struct Url {
  bool secure = false;  // https or wss
  bool websocket = false;
  std::string host;  // without brackets for an IPv6 literal
  std::uint16_t port = 0;
  std::string target = "/";  // path and query, always starting with "/"

  bool operator==(const Url &) const = default;
};

// Accepts http, https, ws and wss addresses with an optional port; the port defaults to the scheme's.
// nullopt for anything else: another scheme, user info (a password in an address the settings file
// keeps is never what the player meant), an empty host, a port outside 1..65535, spaces or control
// characters.
std::optional<Url> parse_url(std::string_view text);

// The address of a path on the hub: `base` is what the player entered (a trailing "/" and any path of
// its own are kept as a prefix), `path` starts with "/". With `websocket` the scheme becomes ws/wss.
std::optional<Url> hub_url(std::string_view base, std::string_view path, bool websocket = false);

// The address as text again ("ws://[::1]:8080/ws/overlay"), the port always named.
std::string url_text(const Url &url);

}  // namespace veskar::overlay::clan
