// The in-process loopback server of the transport tests (see loopback_server.h), synchronous Beast
// with one detached thread per connection: a test peer needs to be obvious, not fast.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <thread>

#include "core/clan/transport.h"
#include "tests/clan/loopback_server.h"

namespace veskar::overlay::clan::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Runs one upgraded connection until an error or close ends it. The upgrade request was already
// read from the socket by serve, so accept gets it as an argument instead of waiting for another.
void serve_websocket(tcp::socket socket, const http::request<http::string_body> &req, bool mute) {
  websocket::stream<tcp::socket> ws(std::move(socket));
  beast::error_code ec;
  ws.accept(req, ec);
  if (ec) return;
  int pings = 0;
  for (;;) {
    // A fresh buffer per message keeps earlier text out of the comparisons below.
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) return;
    // Reading goes on, so the connection stays open and drained while no message is sent back.
    if (mute) continue;
    const std::string text = beast::buffers_to_string(buffer.data());
    ws.text(true);
    if (text == R"({"type":"ping"})") {
      ++pings;
      ws.write(asio::buffer(std::string(R"({"type":"pong"})")), ec);
    } else if (text.rfind("close:", 0) == 0) {
      // The prefix is six characters long, so "close:4001" closes with code 4001; a number must
      // follow the colon.
      ws.close(static_cast<websocket::close_code>(std::stoi(text.substr(6))), ec);
      // Read on until the client's answer to our close frame ends the stream.
    } else if (text == "count") {
      ws.write(asio::buffer(std::to_string(pings)), ec);
    } else {
      ws.write(asio::buffer(text), ec);
    }
    if (ec) return;
  }
}

// Answers a single request, then ends the connection. A WebSocket upgrade hands the socket to
// serve_websocket and does not return to the plain HTTP path.
void serve(tcp::socket socket) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(socket, buffer, req, ec);
  if (ec) return;
  // A missing header reads as an empty string, so it counts as a bad token.
  const bool good = req[http::field::authorization] == "Bearer good-token";
  const std::string target(req.target());
  if (websocket::is_upgrade(req) && (target == "/ws" || target == "/ws-mute")) {
    // An upgrade to /ws without the good token falls through to the HTTP answer below and gets its
    // 401; /ws-mute needs no token.
    if (good || target == "/ws-mute") return serve_websocket(std::move(socket), req, target == "/ws-mute");
  }
  http::response<http::string_body> res;
  res.version(11);
  res.keep_alive(false);
  // Stands for every target or method that no branch below matches, such as a GET of /form.
  res.result(http::status::not_found);
  if (target == "/form" && req.method() == http::verb::post) {
    res.result(http::status::ok);
    res.body() = std::string(req[http::field::content_type]) + "|" + req.body();
  } else if (target == "/bearer" || target == "/ws") {
    res.result(good ? http::status::ok : http::status::unauthorized);
    res.body() = good ? "hello" : "";
  } else if (target == "/big") {
    res.result(http::status::ok);
    res.body() = std::string(Transport::MAX_BODY + 1, 'x');
  }
  // Sets the content length from the body, so it has to come after the body is filled in.
  res.prepare_payload();
  http::write(socket, res, ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

// Port 0 lets the system pick a free port. The acceptor is already listening once constructed, so
// a client may connect before the accept thread runs.
struct Server {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;

  Server() {
    thread = std::thread([this] {
      for (;;) {
        beast::error_code ec;
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) return;
        // The socket moves into its own thread, so a long-lived WebSocket does not hold up the
        // next accept.
        std::thread([s = std::move(socket)]() mutable { serve(std::move(s)); }).detach();
      }
    });
    thread.detach();  // lives as long as the test program
  }
};

}  // namespace

// The first call starts the server and later calls reuse it; the port is read back from the
// acceptor because the system chose it.
std::string loopback_base() {
  static Server *server = new Server;  // never destroyed: its detached threads may still use it
  return "http://127.0.0.1:" + std::to_string(server->acceptor.local_endpoint().port());
}

}  // namespace veskar::overlay::clan::test
