// Where the update transports put a GET's body, the same on every platform: a text held in memory, or
// a file that continues an interrupted download (206 from its size), starts again (200), or is already
// whole (416). The platform transport reads the status and headers, calls begin(), then hands over the
// body in pieces no larger than room(). One sink serves one response on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::overlay::update {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // The status and headers arrived (`content_range` empty when the server sent none); false (with
  // error) stops the transfer.
  virtual bool begin(unsigned status, std::optional<std::uint64_t> length, std::string_view content_range,
                     std::string &error) = 0;
  virtual bool write(const char *data, std::size_t n, std::string &error) = 0;
  // The limit of body bytes from here on.
  virtual std::uint64_t room() const = 0;
};

// A 200 answer of at most `max` bytes, into `body`.
class TextSink final : public BodySink {
 public:
  TextSink(std::string &body, std::size_t max) : body_(body), max_(max) {}
  bool begin(unsigned status, std::optional<std::uint64_t> length, std::string_view content_range,
             std::string &error) override;
  bool write(const char *data, std::size_t n, std::string &error) override;
  std::uint64_t room() const override { return max_ - body_.size(); }

 private:
  std::string &body_;
  std::size_t max_;
};

// GETs `range_from` onwards (0: all of it) into `sink`; the platform transport's request.
using FetchInto = std::function<bool(std::uint64_t range_from, BodySink &sink, std::string &error)>;

// UpdateTransport::download() on top of a platform's fetch: one download in the whole process at a
// time (two would race for the same file), continuing what `file` holds unless it is unreadable or
// longer than max_bytes, and never letting it grow past max_bytes.
bool download_to_file(const std::filesystem::path &file, std::uint64_t max_bytes, std::string &error,
                      const FetchInto &fetch);

}  // namespace veskar::overlay::update
