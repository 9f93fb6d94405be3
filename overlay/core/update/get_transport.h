// The update transport's portable half. A platform supplies one GET (request, status and headers, the
// body in pieces) that hands the body to a BodySink, and counts it with a BodyTransfer; the transport
// made of it here keeps the body in memory or in a file that continues an interrupted download (206
// from its size), starts again (200) or is already whole (416), allows one download in the whole
// process at a time, and passes cancel() on to every GET. A sink serves one response on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/transport.h"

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

// What the platform's read loop does with each piece of a body: stops on cancel, keeps the body within
// the sink's room, counts it, and words a transfer cut short.
class BodyTransfer {
 public:
  BodyTransfer(BodySink &sink, std::optional<std::uint64_t> announced, const std::atomic<bool> &cancelled)
      : sink_(sink), announced_(announced), cancelled_(cancelled) {}
  // Asked before each read: false, with error "cancelled after <n> bytes", once cancel() was called.
  bool go_on(std::string &error) const;
  // A piece arrived; false (with error) when it goes past the sink's room or the sink cannot keep it.
  bool take(const char *data, std::size_t n, std::string &error);
  // "connection ended after <n>[ of <announced>] bytes[: <why>]".
  std::string cut_short(std::string_view why) const;
  std::uint64_t received() const { return received_; }
  std::optional<std::uint64_t> announced() const { return announced_; }

 private:
  BodySink &sink_;
  const std::optional<std::uint64_t> announced_;
  const std::atomic<bool> &cancelled_;
  std::uint64_t received_ = 0;
};

// The platform's GET: `range_from` onwards (0: all of it) of `url` into `sink`; false with error. It
// is called only with a parsed URL and while not cancelled.
using PlatformGet = std::function<bool(const Url &url, std::uint64_t range_from, BodySink &sink,
                                       const std::atomic<bool> &cancelled, std::string &error)>;

std::unique_ptr<UpdateTransport> make_get_transport(PlatformGet get);

}  // namespace veskar::overlay::update
