// The clan link's way to the network: HTTP(S) requests and WebSockets, behind a seam that
// the portable core sees alone (WinHTTP on Windows, Boost.Beast with OpenSSL elsewhere).
// Threading: every call returns at once; the work runs on the transport's own worker threads and every
// callback is made there, never on the caller's thread. A callback must not block: it hands its result
// to its owner's queue. A destroyed WebSocket or Transport makes no callback afterwards; every
// WebSocket is destroyed before the Transport that made it, and never from inside its own callback.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace veskar::overlay::clan {

struct HttpRequest {
  enum class Method { get, post_form };
  Method method = Method::get;
  std::string url;        // http:// or https://
  std::string form_body;  // post_form: application/x-www-form-urlencoded
  std::string bearer;     // sent as "Authorization: Bearer <bearer>" when not empty; never logged
};

struct HttpResponse {
  int status = 0;     // 0: no answer at all (error says why: refused, TLS, timeout, bad address)
  std::string body;   // at most MAX_BODY bytes; a longer answer is a failure (status 0)
  std::string error;  // empty on an answer, whatever its status
};

struct WebSocketOptions {
  std::string bearer;  // "Authorization: Bearer <bearer>" on the upgrade request
  // Heartbeat: heartbeat_text is sent whenever nothing was sent for heartbeat_every; when nothing at
  // all arrived for dead_after the connection counts as dead and ends (the hub answers every ping).
  std::chrono::milliseconds heartbeat_every{20000};
  std::string heartbeat_text = R"({"type":"ping"})";
  std::chrono::milliseconds dead_after{45000};
  std::size_t max_message = 64 * 1024;  // a longer message from the peer ends the connection
};

struct WebSocketEnd {
  int http_status = 0;  // the upgrade was answered with this status instead of 101 (401: token refused)
  bool opened = false;  // the connection had been open
  int close_code = 0;   // the close frame's code when the connection ended with one (4001: unlinked)
  std::string reason;   // one line for the log
};

struct WebSocketEvents {
  std::function<void()> opened;
  std::function<void(std::string text)> text;
  std::function<void(WebSocketEnd end)> closed;  // exactly once per connect, last
};

class WebSocket {
 public:
  // Ends the connection (a close frame when it is open) and waits until no callback runs any more.
  virtual ~WebSocket() = default;
  // Queued in order; dropped when the connection is not (yet or any more) open.
  virtual void send_text(std::string text) = 0;
  // Starts a clean close; `closed` follows.
  virtual void close() = 0;
};

struct TransportOptions {
  // Extra certificate authority (PEM file) trusted besides the system's. Only the Linux build reads it;
  // Windows trusts what the system's certificate store trusts. Certificates are always checked.
  std::string extra_ca_file;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds request_timeout{30000};
};

class Transport {
 public:
  static constexpr std::size_t MAX_BODY = 1024 * 1024;

  // Cancels what is still running and waits for its threads; callbacks not made by then never are.
  virtual ~Transport() = default;
  virtual void request(HttpRequest request, std::function<void(HttpResponse)> done) = 0;
  virtual std::unique_ptr<WebSocket> connect(std::string url, WebSocketOptions options,
                                             WebSocketEvents events) = 0;
};

std::unique_ptr<Transport> make_transport(TransportOptions options = {});

}  // namespace veskar::overlay::clan
