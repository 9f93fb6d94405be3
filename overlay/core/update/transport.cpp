/*
 * Splits an http or https URL into the parts a connection needs, and joins file names to a base
 * address. parse_url cuts the text at the first '/' or '?', then separates host and port in what
 * comes before. A missing port becomes 443 or 80 by scheme.
 */
#include "core/update/transport.h"

namespace veskar::overlay::update {

std::optional<Url> parse_url(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '#') return std::nullopt;
  Url url;
  std::string_view rest;
  if (text.starts_with("https://")) {
    url.https = true;
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  if (slash == std::string_view::npos)
    url.target = "/";
  else if (rest[slash] == '?')
    url.target = std::string(1, '/').append(rest.substr(slash));
  else
    url.target = std::string(rest.substr(slash));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view port;
  // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:8080" gives host "::1"
  // and port 8080. Without them the first colon ends the host, so "::1" is refused for an empty
  // one.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (url.host.empty()) return std::nullopt;
  }
  if (port.empty()) {
    url.port = url.https ? 443 : 80;
  } else {
    unsigned value = 0;
    // Five digits reach at most 99999, so value cannot overflow before the range check.
    if (port.size() > 5) return std::nullopt;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

std::string join_url(std::string_view base, std::string_view name) {
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace veskar::overlay::update
