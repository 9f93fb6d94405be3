// How the updater reaches its source: plain GETs of a text and of a file that may continue an earlier,
// interrupted download. Implemented by win32/update/transport_win32.cpp (WinHTTP) and
// posix/update/transport_posix.cpp (Boost.Beast, OpenSSL for https). One object is used by one thread
// at a time; the implementations also allow only one download in the whole process at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::overlay::update {

struct Url {
  bool https = false;
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, starting with '/'
};

// "http://host[:port]/path" or "https://..."; no user info, no fragment, no other scheme, no blank or
// control character. nullopt otherwise.
std::optional<Url> parse_url(std::string_view text);
// `base` with `name` appended, one '/' between them ("https://h/updates" + "manifest.json").
std::string join_url(std::string_view base, std::string_view name);

class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;

  // GET url; true with the body when the server answered 200 with at most max_bytes. On false, error
  // says why (connection, status, too long).
  virtual bool get_text(const std::string &url, std::size_t max_bytes, std::string &body,
                        std::string &error) = 0;

  // GET url into `file`. When the file already holds bytes, asks for the rest (Range) and appends when
  // the server sends exactly that rest (206 from the file's size); on a plain 200 it starts the file
  // again. Never lets the file grow past max_bytes. True when the response ended as announced; on false
  // the bytes that did arrive stay in the file for the next attempt and error says why (a download cut
  // short names how far it got).
  virtual bool download(const std::string &url, const std::filesystem::path &file, std::uint64_t max_bytes,
                        std::string &error) = 0;

  // From any thread: the call in progress, and every later one, fails soon with "cancelled" (a transfer
  // stops between two pieces; a stalled one at its 30 s step timeout at the latest).
  virtual void cancel() = 0;
};

std::unique_ptr<UpdateTransport> make_update_transport();

}  // namespace veskar::overlay::update
