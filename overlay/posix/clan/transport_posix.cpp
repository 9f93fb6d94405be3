// The clan link's transport on Linux: Boost.Beast over Asio, TLS through OpenSSL with the peer's
// certificate and host name always checked. One io_context and one thread per Transport run every
// operation asynchronously, so a WebSocket can read and write at once without a second thread, and
// every callback is made on that thread (through the socket's CallbackGate once it has a handle).
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <memory>
#include <thread>
#include <type_traits>

#include <openssl/ssl.h>

#include "core/clan/callback_gate.h"
#include "core/clan/transport.h"
#include "core/clan/url.h"
#include "veskar/asio_names.h"

namespace veskar::overlay::clan {

namespace {

using namespace veskar::asio_names;

using PlainStream = beast::tcp_stream;
using SecureStream = beast::ssl_stream<beast::tcp_stream>;

// Each HTTP request or WebSocket becomes an object whose steps are handlers chained on the io
// thread: resolve, connect, TLS if wanted, then either one exchange or an upgrade followed by a
// read loop. Callers on other threads only post work to the io_context, so the sessions' state
// needs no lock. A pending handler holds a shared_ptr to its object, which keeps it alive until
// the chain ends in finish(), the place where the outcome is reported. The sessions refer to the
// transport's options and io_context, so the transport must outlive them and their handles.
std::string describe(std::string_view what, const error_code &ec) {
  return std::string(what) + ": " + ec.message();
}

// Sets SNI and the host-name check on a fresh TLS stream. False (with the reason) when OpenSSL refuses.
bool prepare_tls(SecureStream &stream, const std::string &host, std::string &error) {
  // SNI tells a server that holds several names which certificate to present; it has to be set
  // before the handshake begins.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
    error = "TLS: the host name cannot be sent";
    return false;
  }
  stream.set_verify_mode(ssl::verify_peer);
  // verify_peer alone accepts a valid certificate issued for any name; this callback also ties it
  // to the host we asked for.
  stream.set_verify_callback(ssl::host_name_verification(host));
  return true;
}

std::string host_field(const Url &url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + url.host + "]" : url.host;
  const bool default_port = url.port == (url.secure ? 443 : 80);
  return default_port ? host : host + ":" + std::to_string(url.port);
}

// A T (the stream itself, or a WebSocket over it) built on a plain or a TLS stream: only TLS takes the
// context.
template <class T, class Stream>
T make_over(asio::io_context &io, ssl::context &tls) {
  // The choice follows Stream and not T, because a WebSocket passes its constructor arguments on
  // to the stream it wraps.
  if constexpr (std::is_same_v<Stream, SecureStream>)
    return T(io, tls);
  else
    return T(io);
}

// One HTTP request, from name resolution to the parsed answer.
template <class Stream>
class HttpCall : public std::enable_shared_from_this<HttpCall<Stream>> {
 public:
  HttpCall(asio::io_context &io, ssl::context &tls, const TransportOptions &options, Url url,
           HttpRequest request, std::function<void(HttpResponse)> done)
      : resolver_(io),
        stream_(make_over<Stream, Stream>(io, tls)),
        options_(options),
        url_(std::move(url)),
        request_(std::move(request)),
        done_(std::move(done)) {}

  // Must run on an object already owned by a shared_ptr, since shared_from_this() throws
  // otherwise.
  void start() {
    // if constexpr is needed here, not a plain if: the TLS calls do not compile for a plain
    // stream.
    if constexpr (std::is_same_v<Stream, SecureStream>) {
      std::string error;
      if (!prepare_tls(stream_, url_.host, error)) return finish(error);
    }
    auto self = this->shared_from_this();
    resolver_.async_resolve(url_.host, std::to_string(url_.port),
                            [self](error_code ec, tcp::resolver::results_type results) {
                              if (ec) return self->finish(describe("resolve", ec));
                              self->connect(results);
                            });
  }

 private:
  beast::tcp_stream &tcp_layer() { return beast::get_lowest_layer(stream_); }

  void connect(const tcp::resolver::results_type &results) {
    auto self = this->shared_from_this();
    // One deadline covers the TCP connect and the TLS handshake together. It starts only now,
    // after the name has been resolved.
    tcp_layer().expires_after(options_.connect_timeout);
    tcp_layer().async_connect(results, [self](error_code ec, const tcp::endpoint &) {
      if (ec) return self->finish(describe("connect", ec));
      if constexpr (std::is_same_v<Stream, SecureStream>) {
        self->stream_.async_handshake(ssl::stream_base::client, [self](error_code ec2) {
          if (ec2) return self->finish(describe("TLS", ec2));
          self->write();
        });
      } else {
        self->write();
      }
    });
  }

  // Fills message_ and sends it. The message, buffer and parser are members because the
  // asynchronous operations use them after this function has returned.
  void write() {
    message_.version(11);
    message_.target(url_.target);
    message_.set(http::field::host, host_field(url_));
    message_.set(http::field::user_agent, "Veskar");
    message_.set(http::field::accept, "application/json");
    if (!request_.bearer.empty()) message_.set(http::field::authorization, "Bearer " + request_.bearer);
    if (request_.method == HttpRequest::Method::post_form) {
      message_.method(http::verb::post);
      message_.set(http::field::content_type, "application/x-www-form-urlencoded");
      message_.body() = request_.form_body;
    } else {
      message_.method(http::verb::get);
    }
    // Derives Content-Length from the method and the body, so both have to be set before this
    // call.
    message_.prepare_payload();
    parser_.body_limit(Transport::MAX_BODY);
    auto self = this->shared_from_this();
    // Replaces the connect deadline with a new one that spans both sending the request and reading
    // the whole answer.
    tcp_layer().expires_after(options_.request_timeout);
    http::async_write(stream_, message_, [self](error_code ec, std::size_t) {
      if (ec) return self->finish(describe("send", ec));
      http::async_read(self->stream_, self->buffer_, self->parser_, [self](error_code ec2, std::size_t) {
        if (ec2) return self->finish(describe("answer", ec2));
        // Checked here too: this Beast does not always apply the parser's own limit (its default of
        // 8 MiB still bounds what was read).
        if (self->parser_.get().body().size() > Transport::MAX_BODY) return self->finish("answer: too large");
        HttpResponse response;
        // Any status counts as an answer: a 404 or a redirect is handed back just like a 200, with
        // no error text, and the caller has to look at the status.
        response.status = static_cast<int>(self->parser_.get().result_int());
        response.body = std::move(self->parser_.get().body());
        self->finish(std::move(response));
      });
    });
  }

  // The failure path: wraps the reason in an otherwise default response and takes the same exit as
  // a success.
  void finish(std::string error) {
    HttpResponse response;
    response.error = std::move(error);
    finish(std::move(response));
  }
  void finish(HttpResponse response) {
    error_code ignored;
    // The result is ignored because finish() also runs when no connection was ever made, for
    // example after a failed resolve.
    tcp_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    if (done_) {
      auto done = std::move(done_);
      done(std::move(response));
    }
  }

  tcp::resolver resolver_;
  Stream stream_;
  // Refers to the transport's own copy, which therefore has to outlive the call.
  const TransportOptions &options_;
  Url url_;
  HttpRequest request_;
  std::function<void(HttpResponse)> done_;
  http::request<http::string_body> message_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
};

// One WebSocket connection. Lives while an operation of its own is pending; the handle only posts.
template <class Stream>
class WsSession : public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(asio::io_context &io, ssl::context &tls, const TransportOptions &options, Url url,
            WebSocketOptions ws_options, WebSocketEvents events, std::shared_ptr<CallbackGate> gate)
      : resolver_(io),
        ws_(make_over<Ws, Stream>(io, tls)),
        heartbeat_(io),
        options_(options),
        url_(std::move(url)),
        ws_options_(std::move(ws_options)),
        events_(std::move(events)),
        gate_(std::move(gate)) {}

  // An empty host is how the transport passes on an address it could not use. It is tested before
  // any TLS setup, so the bad address is reported whichever stream type was chosen.
  void start() {
    if (url_.host.empty()) return finish("not a ws(s) address");
    if constexpr (std::is_same_v<Stream, SecureStream>) {
      std::string error;
      if (!prepare_tls(ws_.next_layer(), url_.host, error)) return finish(error);
    }
    auto self = this->shared_from_this();
    resolver_.async_resolve(url_.host, std::to_string(url_.port),
                            [self](error_code ec, tcp::resolver::results_type results) {
                              if (ec) return self->finish(describe("resolve", ec));
                              self->connect(results);
                            });
  }

  // The handle's requests, run on the io thread.
  void send(std::string text) {
    // Text sent before the upgrade is done or after close() is dropped without notice, not kept
    // for later.
    if (!open_ || closing_) return;
    last_sent_ = std::chrono::steady_clock::now();
    queue_.push_back(std::move(text));
    // A size of one means no write was under way, so this text starts one. With more in the queue,
    // the running write's handler goes on to the next.
    if (queue_.size() == 1) write_next();
  }
  void close() {
    // Makes repeated calls harmless, such as an explicit close() followed by the one the handle's
    // destructor posts.
    if (finished_ || closing_) return;
    closing_ = true;
    if (!open_) {
      // Still connecting: nothing to say goodbye to.
      resolver_.cancel();
      error_code ignored;
      tcp_layer().socket().close(ignored);
      return;
    }
    heartbeat_.cancel();
    auto self = this->shared_from_this();
    ws_.async_close(websocket::close_code::normal, [self](error_code) {
      // The pending read ends with "closed" (or an error) and finishes the session.
    });
  }

 private:
  using Ws = websocket::stream<Stream>;
  beast::tcp_stream &tcp_layer() { return beast::get_lowest_layer(ws_); }

  void connect(const tcp::resolver::results_type &results) {
    // The resolver may have finished just before close() tried to cancel it; without this test the
    // session would go on to connect.
    if (closing_) return finish("closed before it was open");
    auto self = this->shared_from_this();
    tcp_layer().expires_after(options_.connect_timeout);
    tcp_layer().async_connect(results, [self](error_code ec, const tcp::endpoint &) {
      if (ec) return self->finish(describe("connect", ec));
      if constexpr (std::is_same_v<Stream, SecureStream>) {
        self->ws_.next_layer().async_handshake(ssl::stream_base::client, [self](error_code ec2) {
          if (ec2) return self->finish(describe("TLS", ec2));
          self->upgrade();
        });
      } else {
        self->upgrade();
      }
    });
  }

  void upgrade() {
    // The WebSocket keeps its own timers from here on: the upgrade, then dead_after of silence.
    tcp_layer().expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = options_.connect_timeout;
    // Only what the peer sends restarts this timer. With Beast's own pings off, our heartbeats
    // keep the link alive only if the peer answers them.
    timeout.idle_timeout = ws_options_.dead_after;
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.read_message_max(ws_options_.max_message);
    // The decorator stays in the stream beyond this function, so it takes its own copy of the
    // token.
    const std::string bearer = ws_options_.bearer;
    ws_.set_option(websocket::stream_base::decorator([bearer](websocket::request_type &req) {
      req.set(http::field::user_agent, "Veskar");
      if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
    }));
    auto self = this->shared_from_this();
    ws_.async_handshake(upgrade_answer_, host_field(url_), url_.target, [self](error_code ec) {
      if (ec) {
        // Keeps the status of a refused upgrade: a server that answers 401 leaves 401 in
        // http_status beside the reason text.
        if (self->upgrade_answer_.result_int() != 0 &&
            self->upgrade_answer_.result() != http::status::switching_protocols)
          self->end_.http_status = static_cast<int>(self->upgrade_answer_.result_int());
        return self->finish(describe("upgrade", ec));
      }
      self->open_ = true;
      self->end_.opened = true;
      if (self->closing_) {
        // close() came during the upgrade: say goodbye properly now that we can.
        self->closing_ = false;
        // close() returns at once while closing_ is set, which is why the flag was cleared. The
        // read has to be pending first, because its handler is what finishes the session after the
        // goodbye.
        self->read();
        self->close();
        return;
      }
      self->gate_->call([&] {
        if (self->events_.opened) self->events_.opened();
      });
      self->read();
      self->arm_heartbeat();
    });
  }

  // Keeps exactly one read pending by calling itself after each message. Its error branch is also
  // where an open session ends, whether we closed, the peer closed or the link broke.
  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](error_code ec, std::size_t) {
      if (ec) {
        if (ec == websocket::error::closed) {
          const auto &reason = self->ws_.reason();
          self->end_.close_code = reason.code;
          return self->finish("closed by " + std::string(self->closing_ ? "us" : "the peer") + " (" +
                              std::to_string(reason.code) + ")");
        }
        return self->finish(describe("receive", ec));
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      // The buffer has to be emptied before the next read, which would otherwise append its
      // message to this one.
      self->buffer_.consume(self->buffer_.size());
      // Binary messages are read and dropped; only text reaches the events.
      if (self->ws_.got_text())
        self->gate_->call([&] {
          if (self->events_.text) self->events_.text(std::move(text));
        });
      self->read();
    });
  }

  // Beast allows one write at a time, and the buffer only points at the string. The text therefore
  // stays at the front until its write completes; push_back on a deque does not move it meanwhile.
  void write_next() {
    auto self = this->shared_from_this();
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self](error_code ec, std::size_t) {
      // The failed text stays in the queue, so its size cannot return to one and no later send()
      // starts another write.
      if (ec) return;  // the read side sees the same failure and finishes
      self->queue_.pop_front();
      if (!self->queue_.empty() && !self->closing_) self->write_next();
    });
  }

  void arm_heartbeat() {
    // A zero or negative interval turns the heartbeat off.
    if (ws_options_.heartbeat_every.count() <= 0) return;
    auto self = this->shared_from_this();
    // Counts from the last text sent, not from now. With an interval of 30 s and a text sent at 20
    // s, the timer set for 30 s finds only 10 s gone, sends nothing and is set again for 50 s.
    heartbeat_.expires_at(last_sent_ + ws_options_.heartbeat_every);
    heartbeat_.async_wait([self](error_code ec) {
      if (ec || !self->open_ || self->closing_) return;
      if (std::chrono::steady_clock::now() - self->last_sent_ >= self->ws_options_.heartbeat_every)
        self->send(self->ws_options_.heartbeat_text);
      self->arm_heartbeat();
    });
  }

  void finish(std::string reason) {
    // Several paths can lead here; the first one wins, so closed is reported once and with the
    // first reason.
    if (finished_) return;
    finished_ = true;
    open_ = false;
    // A waiting timer holds a reference to the session and would keep it alive until it fired.
    heartbeat_.cancel();
    error_code ignored;
    tcp_layer().socket().close(ignored);
    end_.reason = std::move(reason);
    gate_->call([&] {
      if (events_.closed) events_.closed(std::move(end_));
    });
  }

  tcp::resolver resolver_;
  Ws ws_;
  asio::steady_timer heartbeat_;
  const TransportOptions &options_;
  Url url_;
  WebSocketOptions ws_options_;
  WebSocketEvents events_;
  std::shared_ptr<CallbackGate> gate_;
  websocket::response_type upgrade_answer_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  // Starts at construction, so the first heartbeat is measured from there if nothing has been
  // sent.
  std::chrono::steady_clock::time_point last_sent_ = std::chrono::steady_clock::now();
  WebSocketEnd end_;
  bool open_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

template <class Stream>
class BeastWebSocket final : public WebSocket {
 public:
  BeastWebSocket(asio::io_context &io, std::shared_ptr<WsSession<Stream>> session,
                 std::shared_ptr<CallbackGate> gate)
      : io_(io), session_(std::move(session)), gate_(std::move(gate)) {}
  ~BeastWebSocket() override {
    // The gate is shut before the close is posted, so the ending that the close brings about comes
    // after it.
    gate_->shut();
    // The posted handler owns a reference of its own, so the session outlives this handle for as
    // long as the goodbye takes.
    asio::post(io_, [s = session_] { s->close(); });
  }
  void send_text(std::string text) override {
    asio::post(io_, [s = session_, t = std::move(text)]() mutable { s->send(std::move(t)); });
  }
  void close() override {
    asio::post(io_, [s = session_] { s->close(); });
  }

 private:
  asio::io_context &io_;
  std::shared_ptr<WsSession<Stream>> session_;
  std::shared_ptr<CallbackGate> gate_;
};

class BeastTransport final : public Transport {
 public:
  explicit BeastTransport(TransportOptions options)
      : options_(std::move(options)), tls_(ssl::context::tls_client), work_(asio::make_work_guard(io_)) {
    tls_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls_.set_verify_mode(ssl::verify_peer);
    error_code ec;
    tls_.set_default_verify_paths(ec);
    if (!options_.extra_ca_file.empty()) tls_.load_verify_file(options_.extra_ca_file, ec);
    // A missing extra authority leaves only the system's: connections it would have allowed fail
    // their check, which is the safe way round.
    thread_ = std::thread([this] { io_.run(); });
  }
  // Work still pending is abandoned and its callbacks are not made. Must not run inside a
  // callback: those run on thread_, which cannot join itself.
  ~BeastTransport() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  void request(HttpRequest request, std::function<void(HttpResponse)> done) override {
    auto url = parse_url(request.url);
    if (!url || url->websocket) {
      // Posted, not called directly, so done runs on the io thread here too and never inside
      // request() itself.
      asio::post(io_, [done = std::move(done)] { done(HttpResponse{0, {}, "not an http(s) address"}); });
      return;
    }
    asio::post(io_, [this, url = *url, request = std::move(request), done = std::move(done)]() mutable {
      if (url.secure)
        std::make_shared<HttpCall<SecureStream>>(io_, tls_, options_, url, std::move(request),
                                                 std::move(done))
            ->start();
      else
        std::make_shared<HttpCall<PlainStream>>(io_, tls_, options_, url, std::move(request), std::move(done))
            ->start();
    });
  }

  // The session starts on the io thread at once, so events may arrive before the caller has
  // received the handle.
  std::unique_ptr<WebSocket> connect(std::string address, WebSocketOptions options,
                                     WebSocketEvents events) override {
    auto gate = std::make_shared<CallbackGate>();
    auto url = parse_url(address);
    if (!url || !url->websocket) url = Url{};  // no host: the session reports the bad address as its end
    if (url->secure) {
      auto s = std::make_shared<WsSession<SecureStream>>(io_, tls_, options_, *url, std::move(options),
                                                         std::move(events), gate);
      asio::post(io_, [s] { s->start(); });
      return std::make_unique<BeastWebSocket<SecureStream>>(io_, s, gate);
    }
    auto s = std::make_shared<WsSession<PlainStream>>(io_, tls_, options_, *url, std::move(options),
                                                      std::move(events), gate);
    asio::post(io_, [s] { s->start(); });
    return std::make_unique<BeastWebSocket<PlainStream>>(io_, s, gate);
  }

 private:
  // io_ goes before tls_ and options_, which its pending operations still point to.
  TransportOptions options_;
  ssl::context tls_;
  asio::io_context io_;
  // Keeps run() from returning while no operation is pending, which would end the thread before
  // the first request.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Transport> make_transport(TransportOptions options) {
  return std::make_unique<BeastTransport>(std::move(options));
}

}  // namespace veskar::overlay::clan
