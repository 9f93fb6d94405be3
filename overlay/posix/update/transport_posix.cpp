// The update transport on Linux: HTTP/1.1 GETs with Boost.Beast, TLS through OpenSSL (peer and host
// name verified against the system's trust store) for https. Blocking calls with a deadline per step.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <limits>
#include <system_error>

#include "core/update/get_transport.h"
#include "core/update/transport.h"

namespace veskar::overlay::update {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

constexpr auto STEP_TIMEOUT = std::chrono::seconds(30);

// Builds the Host value, which the error messages use too. Port 8443 with https gives host:8443,
// while 443 gives the bare host. A host containing a colon is an IPv6 literal and gets brackets,
// so that its colons cannot be taken for the port separator.
std::string host_field(const Url &u) {
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  if (u.port != (u.https ? 443 : 80)) host += ":" + std::to_string(u.port);
  return host;
}

// Sends the request and feeds the response to the sink. It works for the plain and the TLS stream
// alike, as get_lowest_layer finds the TCP stream in both.
template <class Stream>
bool exchange(Stream &stream, const http::request<http::empty_body> &req, BodySink &sink,
              const std::atomic<bool> &cancelled, std::string &error) {
  beast::error_code ec;
  beast::get_lowest_layer(stream).expires_after(STEP_TIMEOUT);
  http::write(stream, req, ec);
  if (ec) {
    error = "request not sent: " + ec.message();
    return false;
  }
  // Reading the header can already pull in the start of the body, so the same buffer has to be
  // passed to each later read.
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // The sinks set their own limits; Boost 1.74 compares lengths with an empty limit as if it were 0.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  beast::get_lowest_layer(stream).expires_after(STEP_TIMEOUT);
  http::read_header(stream, buffer, parser, ec);
  if (ec) {
    error = "no response: " + ec.message();
    return false;
  }
  // Empty when the server states no length, as with a chunked response.
  const auto length = parser.content_length();
  const std::optional<std::uint64_t> announced =
      length ? std::optional<std::uint64_t>(*length) : std::nullopt;
  const auto &head = parser.get().base();
  // The sink sees the status, length and Content-Range before any body byte and can refuse the
  // response. No status is treated as an error here, and a redirect is not followed but passed on
  // like the rest.
  if (!sink.begin(head.result_int(), announced, std::string(head[http::field::content_range]), error))
    return false;
  BodyTransfer transfer(sink, announced, cancelled);
  char chunk[64 * 1024];
  while (!parser.is_done()) {
    if (!transfer.go_on(error)) return false;
    // The parser moves data forward and lowers size as it fills the chunk, so both are set again
    // on every pass.
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    beast::get_lowest_layer(stream).expires_after(STEP_TIMEOUT);
    http::read(stream, buffer, parser, ec);
    // need_buffer only says that the chunk is full while more body is to come.
    if (ec == http::error::need_buffer) ec = {};
    // size now holds the room left over: if 60000 of the 65536 bytes are still free, 5536 arrived.
    const std::size_t n = sizeof chunk - parser.get().body().size;
    // The bytes are handed over before ec is looked at, so data that came in ahead of a broken
    // connection still reaches the transfer.
    if (!transfer.take(chunk, n, error)) return false;
    if (ec) {
      error = transfer.cut_short(ec.message());
      return false;
    }
  }
  return true;
}

bool get(const Url &url, std::uint64_t range_from, BodySink &sink, const std::atomic<bool> &cancelled,
         std::string &error) {
  http::request<http::empty_body> req(http::verb::get, url.target, 11);
  req.set(http::field::host, host_field(url));
  req.set(http::field::user_agent, "Veskar-updater");
  // Each call opens its own connection and sends one request over it, so there is nothing to keep
  // open.
  req.set(http::field::connection, "close");
  // An offset of 1000 asks for bytes=1000-, and 0 sends no Range and asks for the whole file. A
  // server may ignore the field and answer 200 with everything, which the sink can tell from the
  // status given to begin().
  if (range_from) req.set(http::field::range, "bytes=" + std::to_string(range_from) + "-");

  // Expected network failures come back through ec. The catch turns what still throws, such as
  // setting up the TLS context, into an ordinary error text.
  try {
    asio::io_context io;
    tcp::resolver resolver(io);
    beast::error_code ec;
    const auto endpoints = resolver.resolve(url.host, std::to_string(url.port), ec);
    if (ec) {
      error = "cannot resolve " + url.host + ": " + ec.message();
      return false;
    }
    if (!url.https) {
      beast::tcp_stream stream(io);
      stream.expires_after(STEP_TIMEOUT);
      stream.connect(endpoints, ec);
      if (ec) {
        error = "cannot connect to " + host_field(url) + ": " + ec.message();
        return false;
      }
      return exchange(stream, req, sink, cancelled, error);
    }
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths();
    // Without this an OpenSSL client completes the handshake even if the certificate does not
    // check out.
    tls.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    // Sends the host name in the handshake, so that a server with several sites can choose the
    // matching certificate. It has to be set before the handshake.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
      error = "TLS setup failed";
      return false;
    }
    // The trust store check covers only the certificate's chain. This callback also requires the
    // certificate to be issued for url.host.
    stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
    beast::get_lowest_layer(stream).expires_after(STEP_TIMEOUT);
    beast::get_lowest_layer(stream).connect(endpoints, ec);
    // Skipped when connecting failed, so ec keeps the first error and one message serves both
    // steps.
    if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
    if (ec) {
      error = "cannot connect securely to " + host_field(url) + ": " + ec.message();
      return false;
    }
    return exchange(stream, req, sink, cancelled, error);
  } catch (const std::exception &e) {
    error = e.what();
    return false;
  }
}

}  // namespace

std::unique_ptr<UpdateTransport> make_update_transport() {
  return make_get_transport(&get);
}

}  // namespace veskar::overlay::update
