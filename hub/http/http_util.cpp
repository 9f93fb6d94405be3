/*
 * Reads the text parts of a request and builds answers. parse_form() cuts a body at its separators
 * and decodes the pieces with url_decode(), and query_value() reuses it for the part of a target
 * after the question mark. Malformed text gives an empty optional, while parse_range() falls back
 * to the whole file. json_response() goes through text_response(), and neither of them adds the
 * security headers.
 */
#include "http/http_util.h"

namespace veskar::hub {

namespace http = boost::beast::http;

std::optional<std::string> url_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%') {
      // An escape needs two more characters. In "a%4" the percent sign is at 1, and 1 + 2 reaches
      // the size 3, so the text is refused. "%4a" gives 4 * 16 + 10 = 74, the letter J.
      if (i + 2 >= text.size()) return std::nullopt;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::map<std::string, std::string>> parse_form(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    // Pairs are cut before they are decoded, so an escaped "%26" or "%3D" stays part of its value.
    // A key without "=" gets an empty value, and empty pairs as in "a=1&&b=2" are skipped.
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = url_decode(pair.substr(0, eq), true);
    auto value = url_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) return std::nullopt;
    // RFC 6749: a parameter sent twice makes the request invalid.
    if (!out.emplace(*key, *value).second) return std::nullopt;
  }
  return out;
}

// The first cookie with exactly this name wins, and its value is returned as sent, without
// decoding.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
  }
  return std::nullopt;
}

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  // The query is parsed as a whole, so one malformed or repeated parameter gives none for
  // whichever name is asked.
  auto form = parse_form(target.substr(q + 1));
  if (!form) return std::nullopt;
  auto it = form->find(std::string(name));
  if (it == form->end()) return std::nullopt;
  return it->second;
}

void add_security_headers(Response &res, bool https) {
  res.set(
      "Content-Security-Policy",
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
      "font-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Opener-Policy", "same-origin");
  res.set("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
  if (https) res.set("Strict-Transport-Security", "max-age=31536000");
}

std::string dump_json(const nlohmann::json &j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Response json_response(const Request &req, http::status status, const nlohmann::json &body) {
  return text_response(req, status, "application/json", dump_json(body));
}

Response text_response(const Request &req, http::status status, std::string_view content_type,
                       std::string body) {
  Response res{status, req.version()};
  res.set(http::field::server, "veskar-hub");
  res.set(http::field::content_type, content_type);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  res.prepare_payload();
  return res;
}

// For a file of 1000 bytes, "bytes=-200" gives 800 to 999, "bytes=900-" gives 900 to 999,
// "bytes=0-4999" is cut to 0 to 999, and "bytes=1000-" cannot be satisfied. "bytes=5-2" is
// malformed, so the file is served whole.
ByteRange parse_range(std::string_view h, int64_t size) {
  ByteRange whole;
  if (h.empty()) return whole;
  if (h.substr(0, 6) != "bytes=") return whole;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return whole;
  size_t dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  auto number = [](std::string_view d, int64_t &out) {
    // A number of eighteen digits fits in int64_t, so the sum below cannot overflow.
    if (d.empty() || d.size() > 18) return false;
    out = 0;
    for (char c : d) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  ByteRange r{ByteRange::part, 0, 0};
  if (a.empty()) {
    int64_t n = 0;  // the last n bytes
    if (!number(b, n)) return whole;
    if (n == 0 || size == 0) return {ByteRange::unsatisfiable};
    // A suffix longer than the file covers all of it: the last 5000 of 1000 bytes start at 0.
    r.first = std::max<int64_t>(0, size - n);
    r.last = size - 1;
    return r;
  }
  if (!number(a, r.first)) return whole;
  if (b.empty()) {
    r.last = size - 1;
  } else if (!number(b, r.last) || r.last < r.first) {
    return whole;
  }
  // This also catches an empty file, where an open range has just set last to -1.
  if (r.first >= size) return {ByteRange::unsatisfiable};
  r.last = std::min(r.last, size - 1);
  return r;
}

}  // namespace veskar::hub
