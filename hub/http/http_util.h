// Small pieces of HTTP the routes share: form bodies, cookies, the security headers every answer
// carries, and JSON answers. Pure functions, any thread.
#pragma once

#include <boost/beast/http.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veskar::hub {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// application/x-www-form-urlencoded; none when it is malformed (bad escapes, a repeated key).
std::optional<std::map<std::string, std::string>> parse_form(std::string_view body);
std::optional<std::string> url_decode(std::string_view text, bool plus_is_space);
// The value of one cookie of a Cookie header.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
// The value of a query parameter of a target ("/x?a=1&b=2").
std::optional<std::string> query_value(std::string_view target, std::string_view name);
std::string_view path_of(std::string_view target);

// The headers that every answer carries; `https` adds Strict-Transport-Security.
void add_security_headers(Response &res, bool https);
Response json_response(const Request &req, boost::beast::http::status status, const nlohmann::json &body);
Response text_response(const Request &req, boost::beast::http::status status, std::string_view content_type,
                       std::string body);

// A Range header against a file of `size` bytes: none (serve it whole: no header, or a form not
// served, such as several ranges), a range [first, last], or one that cannot be satisfied (416).
struct ByteRange {
  enum Kind { whole, part, unsatisfiable } kind = whole;
  int64_t first = 0, last = 0;
};
ByteRange parse_range(std::string_view header, int64_t size);

// JSON text of any value, with bytes that are not UTF-8 replaced rather than thrown on.
std::string dump_json(const nlohmann::json &j);

}  // namespace veskar::hub
