/*
 * Splits an address into scheme flags, host, port and target, builds hub addresses from a base,
 * and writes an address back as text. hub_url runs its base through parse_url, so whatever is
 * refused there is refused as a base too, then swaps in its own target and websocket flag.
 * url_text puts back the brackets that parse_url takes off an IPv6 host. Nothing is kept between
 * calls.
 */
#include "core/clan/url.h"

#include <charconv>

namespace veskar::overlay::clan {

namespace {
// Only `a` is folded, so `b` must already be lower case. The folding is ASCII and ignores the
// locale.
bool lower_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}
}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  // As a signed char, bytes from 0x80 up would be negative and refused here; unsigned lets them
  // through.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  Url url;
  if (lower_equals(scheme, "http")) {
  } else if (lower_equals(scheme, "https")) {
    url.secure = true;
  } else if (lower_equals(scheme, "ws")) {
    url.websocket = true;
  } else if (lower_equals(scheme, "wss")) {
    url.secure = url.websocket = true;
  } else {
    return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 3);
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority, port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else if (const auto p = authority.rfind(':'); p != std::string_view::npos) {
    host = authority.substr(0, p);
    port_text = authority.substr(p + 1);
    if (port_text.empty()) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  url.host = std::string(host);
  url.port = url.secure ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The end check refuses "80x"; 70000 parses but fails the range test, before the cast could
    // wrap it to 4464.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
  }
  // The default target "/" would double the slash of "/ws", so it is cleared first. "?a=1" becomes
  // "/?a=1".
  url.target.clear();
  if (target.empty() || target.front() == '?') url.target.push_back('/');
  url.target.append(target);
  return url;
}

std::optional<Url> hub_url(std::string_view base, std::string_view path, bool websocket) {
  auto url = parse_url(base);
  if (!url || url->websocket) return std::nullopt;
  std::string prefix = url->target;
  // A path appended after a query would become part of that query.
  if (const auto q = prefix.find('?'); q != std::string::npos) return std::nullopt;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // A base path "/clan/" is now "/clan", so "/ws" gives "/clan/ws"; a bare "/" has become empty
  // and gives "/ws".
  url->target = prefix + std::string(path);
  url->websocket = websocket;
  return url;
}

std::string url_text(const Url &url) {
  std::string out = url.websocket ? (url.secure ? "wss://" : "ws://") : (url.secure ? "https://" : "http://");
  const bool v6 = url.host.find(':') != std::string::npos;
  if (v6) out.append("[");
  out.append(url.host);
  if (v6) out.append("]");
  return out.append(":").append(std::to_string(url.port)).append(url.target);
}

}  // namespace veskar::overlay::clan
