/*
 * Serves HTTP, HTTPS and WebSockets on one port. An accepted socket gets its own strand and, after
 * the handshake if TLS is on, an HttpSession that reads a request, answers it and reads the next.
 * Work that asks the storage or the API goes to the blocking pool and returns to the strand to
 * write. An upgrade moves the stream into an OverlaySession or a WebSession, which joins the live
 * state when the handshake succeeds and leaves it when reading ends. Shutdown stops accepting and
 * closes the WebSockets, and the connection count shows when the last session has gone.
 */
#include "http/server.h"

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/limits.h"
#include "core/log.h"
#include "core/music.h"
#include "core/protocol.h"
#include "core/secrets.h"
#include "veskar/asio_names.h"

namespace veskar::hub {

using namespace veskar::asio_names;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// What the sessions share. It holds references to the API, the live state, the storage and the
// pool, so these must outlive the handlers that use them.
struct Server::Impl {
  Impl(asio::io_context &io, ServerOptions options, Api &api, LiveState &live, Storage &storage,
       asio::thread_pool &blocking)
      : io(io),
        options(std::move(options)),
        api(api),
        live(live),
        storage(storage),
        blocking(blocking),
        acceptor(io) {}

  void accept();

  asio::io_context &io;
  ServerOptions options;
  Api &api;
  LiveState &live;
  Storage &storage;
  asio::thread_pool &blocking;
  // Empty without a certificate; accept() chooses between TLS and plain sessions by it.
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor;
  // Shared with every session: sessions still pending when the loop stops are destroyed with the
  // io_context, after the server itself.
  std::shared_ptr<std::atomic<std::size_t>> connections = std::make_shared<std::atomic<std::size_t>>(0);
  // Atomic because it is set by the thread that stops the server and read on the strands, where it
  // ends keep-alive and the accept loop.
  std::atomic<bool> stopping{false};
};

namespace {

// Held by every session, so shutdown can wait until the last connection has gone.
class ConnectionCount {
 public:
  explicit ConnectionCount(std::shared_ptr<std::atomic<std::size_t>> n) : n_(std::move(n)) { ++*n_; }
  ~ConnectionCount() { --*n_; }
  // A copy would be counted down on destruction without ever having been counted up.
  ConnectionCount(const ConnectionCount &) = delete;
  ConnectionCount &operator=(const ConnectionCount &) = delete;

 private:
  std::shared_ptr<std::atomic<std::size_t>> n_;
};

// A WebSocket connection: one read loop, an ordered write queue, and a close that waits for the
// writes queued before it. All members are used on the connection's strand only.
template <class Stream>
class WsSession : public MessageSink, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Server::Impl &hub, Stream &&stream, std::size_t max_message)
      : hub_(hub), ws_(std::move(stream)), count_(hub.connections), max_message_(max_message) {}

  void accept(Request req) {
    // The WebSocket stream keeps its own timeouts; the deadline left over from the HTTP request
    // would otherwise cut the connection off.
    beast::get_lowest_layer(ws_).expires_never();
    // The hub pings after 30 s of silence and drops a peer that has not answered 30 s later.
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(30);
    t.idle_timeout = std::chrono::seconds(LiveState::HEARTBEAT_SECONDS * 2);
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type &res) { res.set(http::field::server, "veskar-hub"); }));
    ws_.read_message_max(max_message_);
    ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, this->shared_from_this()));
  }

  // Posted even when the caller is already on the strand, so messages keep the order of the calls
  // and the queue is touched there only. The captured pointer keeps the session alive until then.
  void send(SharedText text) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      self->queue(std::move(text));
    });
  }

  // The first close wins. With a write under way only the reason is noted, and on_write() sends
  // the close frame once the queue is empty.
  void close(uint16_t code, std::string reason) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), code, reason = std::move(reason)] {
      if (self->close_ || self->gone_) return;
      self->close_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
      if (!self->writing_) self->do_close();
    });
  }

 protected:
  virtual void opened() = 0;
  virtual void on_message(const std::string &text) = 0;
  virtual void closed() = 0;
  std::shared_ptr<MessageSink> self_sink() { return this->shared_from_this(); }

  Server::Impl &hub_;

 private:
  // A failed handshake ends the session without opened(), and as no read was started, closed()
  // does not run either: the two come in pairs.
  void on_accept(error_code ec) {
    if (ec) return;
    opened();
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, this->shared_from_this()));
  }

  // A read error, the peer's close included, ends the loop. No further read is started, so
  // closed() runs once.
  void on_read(error_code ec, std::size_t) {
    if (ec) {
      gone_ = true;
      closed();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // A large message must not keep its buffer for the life of an idle connection.
    if (buffer_.capacity() > 8192) buffer_.shrink_to_fit();
    if (!ws_.got_text()) {
      queue(std::make_shared<const std::string>(error_message("bad_message", "text messages only")));
    } else {
      on_message(text);
    }
    do_read();
  }

  // Messages that arrive after a close was asked for, or after the connection was lost, are
  // dropped quietly.
  void queue(SharedText text) {
    if (close_ || gone_) return;
    queued_bytes_ += text->size();
    if (queued_bytes_ > limits::OUTGOING_QUEUE_BYTES) {
      // A reader this far behind would hold the hub's memory hostage: drop it.
      log_warn("ws", "dropping a connection that does not read its messages");
      gone_ = true;
      error_code ignored;
      // Closing the socket makes the pending read fail, and on_read() then calls closed(), which
      // takes the session out of the live state.
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    queue_.push_back(std::move(text));
    if (!writing_) do_write();
  }

  void do_write() {
    writing_ = true;
    ws_.text(true);
    // The buffer points into the front message, so that message stays in the queue until
    // on_write(). writing_ keeps it to one write at a time, as the stream requires.
    ws_.async_write(asio::buffer(*queue_.front()),
                    beast::bind_front_handler(&WsSession::on_write, this->shared_from_this()));
  }

  void on_write(error_code ec, std::size_t) {
    writing_ = false;
    if (ec) return;
    // The bytes are given back only now, so a message still being sent counts towards the queue's
    // limit.
    queued_bytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (!queue_.empty())
      do_write();
    else if (close_)
      do_close();
  }

  void do_close() {
    writing_ = true;  // nothing else is written after the close frame
    // The captured pointer keeps the session alive until the close handshake has finished or
    // failed.
    ws_.async_close(*close_, [self = this->shared_from_this()](error_code) {});
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<SharedText> queue_;
  // The size of everything in queue_, the message being written included.
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  // Set when a read failed or when a slow reader was dropped; nothing is queued afterwards.
  bool gone_ = false;
  // Holds the reason and also serves as the mark that a close was asked for.
  std::optional<websocket::close_reason> close_;
  ConnectionCount count_;
  std::size_t max_message_;
};

// Turns an overlay's messages into calls on the live state. It runs on the connection's strand, so
// storage work is posted to the blocking pool and answers go out through send().
template <class Stream>
class OverlaySession final : public WsSession<Stream> {
 public:
  OverlaySession(Server::Impl &hub, Stream &&stream, DeviceIdentity who)
      : WsSession<Stream>(hub, std::move(stream), limits::OVERLAY_MESSAGE_BYTES), who_(std::move(who)) {}

 private:
  void opened() override {
    log_info("ws", "overlay connected: " + who_.member_name + ", PC #" + std::to_string(who_.device_id));
    this->hub_.live.attach_overlay(this->self_sink(), who_);
  }

  void on_message(const std::string &text) override {
    OverlayMessage msg = parse_overlay_message(text);
    if (auto *p = std::get_if<PresenceMessage>(&msg)) {
      auto now = std::chrono::steady_clock::now();
      // Fixed windows, each opened by the first report that comes more than 10 s after the last
      // window began. If one begins at 0 s, a report at 9 s still counts in it and one at 11 s
      // starts the next.
      if (now - window_start_ > std::chrono::seconds(10)) {
        window_start_ = now;
        window_count_ = 0;
      }
      if (++window_count_ > limits::REPORTS_PER_TEN_SECONDS) {
        // Queued before the close, so the overlay can read why it is being cut off.
        this->send(
            std::make_shared<const std::string>(error_message("too_many_reports", "at most 2 a second")));
        this->close(1008, "too many reports");
        return;
      }
      // Copied first: the next line moves the report away, and the hash is still needed for the
      // storage.
      std::string hash = p->report.self_hash;
      bool new_hash = this->hub_.live.report(this, std::move(p->report));
      // At most one touch a minute, however often reports come, so that a report seldom costs a
      // write to the storage.
      bool touch = now - last_touch_ > std::chrono::seconds(60);
      if (touch) last_touch_ = now;
      if (new_hash || touch) {
        Storage &storage = this->hub_.storage;
        // The job takes copies of what it needs and no pointer to the session, which may be gone
        // before it runs.
        asio::post(this->hub_.blocking, [&storage, new_hash, touch, hash, who = who_] {
          try {
            if (new_hash) storage.set_cert_hash(who.member_id, hash);
            if (touch) storage.touch_device(who.device_id, unix_now());
          } catch (const std::exception &e) {
            log_error("storage", e.what());
          }
        });
      }
    } else if (auto *s = std::get_if<SubscribeTreeMessage>(&msg)) {
      this->hub_.live.subscribe_tree(this, s->on);
    } else if (std::holds_alternative<PingMessage>(msg)) {
      this->send(std::make_shared<const std::string>(pong_message()));
    } else if (auto *c = std::get_if<ClockMessage>(&msg)) {
      // Clock samples are counted in a window of their own, so they do not use up the reports'
      // allowance. One too many gets an error instead of the time, but the connection stays open.
      auto now = std::chrono::steady_clock::now();
      if (now - clock_window_start_ > std::chrono::seconds(10)) {
        clock_window_start_ = now;
        clock_window_count_ = 0;
      }
      if (++clock_window_count_ > limits::CLOCK_SAMPLES_PER_TEN_SECONDS)
        this->send(
            std::make_shared<const std::string>(error_message("bad_message", "too many clock samples")));
      else
        this->send(std::make_shared<const std::string>(clock_message(c->seq, hub_clock_ms())));
    } else if (auto *k = std::get_if<MusicSkipMessage>(&msg)) {
      skip(k->id);
    } else {
      this->send(std::make_shared<const std::string>(
          error_message("bad_message", std::get<BadMessage>(msg).detail)));
    }
  }

  // Skips the track the overlay named by its id, in the channel the live state holds for this
  // connection. Naming the track matters: by the time the job runs, another one may be playing.
  void skip(int64_t id) {
    MusicService *music = this->hub_.api.music();
    auto where = this->hub_.live.overlay_channel(this);
    if (!music || !where) {
      this->send(std::make_shared<const std::string>(error_message("not_playing", "no music in no channel")));
      return;
    }
    // A shared pointer to the session, so it can still be answered from the pool; send() brings
    // the answer back to the strand.
    auto sink = this->self_sink();
    Storage &storage = this->hub_.storage;
    asio::post(this->hub_.blocking, [music, sink, &storage, id, where = std::move(*where)] {
      const DeviceIdentity &who = where.first;
      MusicActor actor{who.member_id, who.role, true};
      const int64_t now = hub_clock_ms();
      try {
        MusicChange c =
            music->apply(where.second, [&](ChannelMusic &m) { return music_skip(m, id, actor, now); });
        // The overlay hears only of a refusal. A skip that worked is written to the audit log, and
        // the new state reaches it through the live state like any other change.
        if (c.error == MusicError::not_allowed)
          sink->send(std::make_shared<const std::string>(
              error_message("not_allowed", "only the track's adder or an officer skips it")));
        else if (c.error != MusicError::none)
          sink->send(std::make_shared<const std::string>(
              error_message("not_playing", "that track is not playing any more")));
        else
          storage.audit(who.member_id, "music",
                        "skipped track #" + std::to_string(id) + " in " + where.second + " from a PC",
                        unix_now());
      } catch (const std::exception &e) {
        log_error("storage", e.what());
      }
    });
  }

  void closed() override {
    this->hub_.live.detach_overlay(this);
    log_info("ws", "overlay gone: " + who_.member_name + ", PC #" + std::to_string(who_.device_id));
  }

  DeviceIdentity who_;
  std::chrono::steady_clock::time_point window_start_{};
  int window_count_ = 0;
  std::chrono::steady_clock::time_point clock_window_start_{};
  int clock_window_count_ = 0;
  // Starts at now and not at zero because upgrade() has just touched the device.
  std::chrono::steady_clock::time_point last_touch_ = std::chrono::steady_clock::now();
};

// A web page's connection. It only registers as a watcher under the member's id; what it shows
// arrives through send().
template <class Stream>
class WebSession final : public WsSession<Stream> {
 public:
  WebSession(Server::Impl &hub, Stream &&stream, int64_t member_id)
      : WsSession<Stream>(hub, std::move(stream), limits::WEB_MESSAGE_BYTES), member_id_(member_id) {}

 private:
  void opened() override { this->hub_.live.attach_watcher(this->self_sink(), member_id_); }
  void on_message(const std::string &) override {}  // the page only listens
  void closed() override { this->hub_.live.detach_watcher(this); }
  int64_t member_id_;
};

// One HTTP connection, one request at a time: the next is read only after the last answer is
// written, so answers keep their order. The pending handlers own the session, and it is destroyed
// when none is left.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Server::Impl &hub, Stream &&stream, std::string peer)
      : hub_(hub), stream_(std::move(stream)), peer_(std::move(peer)), count_(hub.connections) {}

  void run() { do_read(); }

 private:
  // The end of a connection's last answer. TLS says goodbye first, and the session must live until
  // that is done.
  void shutdown() {
    // TLS gets 5 s for its goodbye, so a silent peer cannot hold the session. A plain socket
    // closes only its sending side, which still lets the client read the answer.
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](const error_code &) {});
    } else {
      error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  // After refusing an upload that is still being sent: the client reads an answer only once it has
  // sent its body, so the rest is read and thrown away (for a while) instead of being cut off.
  void linger() {
    shutdown();
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      // One deadline of 20 s for all the reads that follow; linger_more() does not renew it, so a
      // client that keeps sending is cut off as well.
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(20));
      if (!scratch_) scratch_ = std::make_unique<std::array<char, 64 * 1024>>();
      stream_.async_read_some(asio::buffer(*scratch_),
                              [self = this->shared_from_this()](error_code ec, std::size_t) {
                                if (!ec) self->linger_more();
                              });
    }
  }
  void linger_more() {
    stream_.async_read_some(asio::buffer(*scratch_),
                            [self = this->shared_from_this()](error_code ec, std::size_t) {
                              if (!ec) self->linger_more();
                            });
  }

  void do_read() {
    // A parser reads a single message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    // The parser weighs a declared length against its limit as soon as the header ends, before
    // on_header could choose the limit: the largest any request may have until then.
    parser_->body_limit(limits::UPLOAD_CEILING_BYTES);
    parser_->header_limit(limits::REQUEST_HEADER_BYTES);
    // Covers the idle wait, the header and an ordinary body together; only an upload gets a new
    // deadline in on_header().
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, this->shared_from_this()));
  }

  // Errors are handed to on_read(), so both stages of reading are answered in one place.
  void on_header(error_code ec, std::size_t) {
    if (ec) return on_read(ec, 0);
    const auto &h = parser_->get();
    // An upload is a file: the clan's limit instead of the API's, and the time a slow line needs.
    if (h.method() == http::verb::post && path_of(h.target()) == "/api/music/upload") {
      const int64_t limit = hub_.api.upload_limit();
      upload_limit_ = limit;
      // A declared length over the limit is refused before the body is read. A body sent without a
      // length is held to the same limit by the parser as it arrives.
      if (auto length = parser_->content_length(); length && static_cast<int64_t>(*length) > limit)
        return on_read(http::error::body_limit, 0);
      parser_->body_limit(static_cast<std::uint64_t>(limit));
      beast::get_lowest_layer(stream_).expires_after(std::chrono::minutes(10));
    } else {
      // Zero tells on_read() that the request was no upload, so a refusal does not speak of the
      // clan's file limit.
      upload_limit_ = 0;
      if (auto length = parser_->content_length(); length && *length > limits::REQUEST_BODY_BYTES)
        return on_read(http::error::body_limit, 0);
      parser_->body_limit(limits::REQUEST_BODY_BYTES);
    }
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, this->shared_from_this()));
  }

  void on_read(error_code ec, std::size_t) {
    // The client closed the connection between two requests, which is a normal end.
    if (ec == http::error::end_of_stream) return shutdown();
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      // The request could not be read in full, so a blank HTTP/1.1 one stands in for building the
      // answer.
      Request req;
      req.version(11);
      std::string why = "request too large";
      linger_ = ec == http::error::body_limit;
      if (ec == http::error::body_limit && upload_limit_ > 0)
        why = "The file is larger than the clan's limit of " + std::to_string(upload_limit_ / (1024 * 1024)) +
              " MB.";
      auto res =
          std::make_shared<Response>(json_response(req, http::status::payload_too_large, {{"error", why}}));
      add_security_headers(*res, hub_.api.config().https);
      // Part of the refused request may still be on its way, so no next request could be found on
      // this connection.
      res->keep_alive(false);
      return write(res);
    }
    if (ec) return;
    Request req = parser_->release();
    auto self = this->shared_from_this();
    // Comes before the checks for GET because a WebSocket upgrade is a GET as well.
    if (websocket::is_upgrade(req)) return upgrade(std::move(req));
    if ((req.method() == http::verb::get || req.method() == http::verb::head) &&
        path_of(req.target()).rfind("/api/music/tracks/", 0) == 0)
      return serve_audio(std::move(req));
    if ((req.method() == http::verb::get || req.method() == http::verb::head) &&
        path_of(req.target()).rfind("/updates/", 0) == 0)
      return serve_update(std::move(req));
    // handle() may block, so it runs on the pool. The answer is written from the strand, where the
    // stream may be used.
    asio::post(hub_.blocking, [self, req = std::move(req)]() mutable {
      auto res = std::make_shared<Response>(self->hub_.api.handle(req, self->peer_));
      // Only the body is dropped; the headers stay as handle() set them.
      if (req.method() == http::verb::head) res->body().clear();
      asio::post(self->stream_.get_executor(), [self, res] { self->write(res); });
    });
  }

  // A track's audio, straight from its file in pieces: many overlays fetch the same track at once, and
  // none of them should cost the hub the whole file in memory.
  void serve_audio(Request req) {
    // A player asks for one range after another on one connection: the answer to who may fetch what
    // is kept for a few seconds, so only the first range waits for the storage.
    std::string key = std::string(req.target()) + "\n" + std::string(req[http::field::authorization]) + "\n" +
                      std::string(req[http::field::cookie]);
    // The key holds the target and both credentials, so another track or another sign-in on the
    // same connection is checked anew.
    if (audio_grant_ && audio_grant_->key == key && std::chrono::steady_clock::now() < audio_grant_->until) {
      Api::FileAccess access = audio_grant_->access;
      int fd = ::open(access.path.c_str(), O_RDONLY | O_CLOEXEC);
      // If the file cannot be opened any more, the request falls through to the full check, which
      // answers for itself.
      if (fd >= 0) return start_audio(req, access, fd);
    }
    auto self = this->shared_from_this();
    asio::post(hub_.blocking, [self, req = std::move(req)]() mutable {
      Api::FileAccess access;
      try {
        access = self->hub_.api.audio_access(req);
      } catch (const std::exception &e) {
        log_error("storage", e.what());
        access.status = 503;
      }
      int fd = -1;
      if (access.status == 200) {
        fd = ::open(access.path.c_str(), O_RDONLY | O_CLOEXEC);
        // The size is taken from the open descriptor, so it belongs to the very file that will be
        // sent, even if its name is removed or replaced meanwhile.
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
          if (fd >= 0) ::close(fd);
          fd = -1;
          access.status = 404;
        } else {
          access.size = st.st_size;
        }
      }
      asio::post(self->stream_.get_executor(), [self, req = std::move(req), access, fd]() mutable {
        // Refusals are not kept, so they are asked again each time. The time runs from this check
        // and is not extended by the requests it serves: a permission that is withdrawn holds for
        // 10 s at most.
        if (access.status == 200) {
          std::string key = std::string(req.target()) + "\n" + std::string(req[http::field::authorization]) +
                            "\n" + std::string(req[http::field::cookie]);
          self->audio_grant_ =
              AudioGrant{std::move(key), access, std::chrono::steady_clock::now() + AUDIO_GRANT_TIME};
        }
        self->start_audio(req, access, fd);
      });
    });
  }

  // The application's update files: public, looked up in the folder on the blocking pool (a disk may
  // be slow), then sent as a track is.
  void serve_update(Request req) {
    auto self = this->shared_from_this();
    asio::post(hub_.blocking, [self, req = std::move(req)]() mutable {
      Api::FileAccess access = self->hub_.api.update_access(req);
      int fd = -1;
      if (access.status == 200) {
        // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and the
        // check below turns away folders and devices; both become a 404.
        fd = ::open(access.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
          if (fd >= 0) ::close(fd);
          fd = -1;
          access.status = 404;
        } else {
          access.size = st.st_size;
          // Changes when the file is replaced by one of another size or time: 1000 bytes written
          // at second 500 give "1000-500", quotes included.
          access.etag = "\"" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtime) + "\"";
        }
      }
      asio::post(self->stream_.get_executor(),
                 [self, req = std::move(req), access, fd]() mutable { self->start_audio(req, access, fd); });
    });
  }

  // Takes over `fd`, which is open only when the status is 200. From here on end_audio() or the
  // 416 branch closes it.
  void start_audio(const Request &req, const Api::FileAccess &access, int fd) {
    if (access.status == 401) return refuse(req, http::status::unauthorized, "invalid_token", true);
    if (access.status != 200) {
      auto res = std::make_shared<Response>(
          json_response(req, static_cast<http::status>(access.status), {{"error", access.missing}}));
      add_security_headers(*res, hub_.api.config().https);
      return write(res);
    }
    audio_fd_ = fd;
    ByteRange range = parse_range(req[http::field::range], access.size);
    Response res = text_response(req, http::status::ok, access.content_type, "");
    add_security_headers(res, hub_.api.config().https);
    res.set(http::field::accept_ranges, "bytes");
    res.set(http::field::etag, access.etag);
    res.set(http::field::cache_control, access.cache_control);
    const std::string size = std::to_string(access.size);
    // No byte of the file is asked for, so the descriptor is closed at once and the answer names
    // only the full size.
    if (range.kind == ByteRange::unsatisfiable) {
      ::close(audio_fd_);
      audio_fd_ = -1;
      res.result(http::status::range_not_satisfiable);
      res.set(http::field::content_range, "bytes */" + size);
      res.prepare_payload();
      return write(std::make_shared<Response>(std::move(res)));
    }
    if (range.kind == ByteRange::part) {
      res.result(http::status::partial_content);
      res.set(http::field::content_range,
              "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + size);
      audio_at_ = range.first;
      // Both ends of a range are included: bytes 100 to 199 are 100 bytes.
      audio_left_ = range.last - range.first + 1;
    } else {
      audio_at_ = 0;
      audio_left_ = access.size;
    }
    // Only the header is taken over. The body is sent by send_audio_piece(), so the length has to
    // be set by hand.
    auto head = std::make_shared<http::response<http::empty_body>>(std::move(res.base()));
    head->content_length(audio_left_);  // HEAD: what GET would send, and nothing
    head->keep_alive(req.keep_alive() && !hub_.stopping);
    // After content_length() has been set, so a HEAD still announces the full length while
    // send_audio_piece() sends the header alone.
    if (req.method() == http::verb::head) audio_left_ = 0;
    audio_keep_alive_ = head->keep_alive();
    // The header goes out with the first piece, in one write, and pieces are not held back for
    // acknowledgements: a player asking for ranges one after another would wait on every one.
    std::ostringstream text;
    text << head->base();
    audio_header_ = text.str();
    error_code ignored;
    beast::get_lowest_layer(stream_).socket().set_option(tcp::no_delay(true), ignored);
    send_audio_piece();
  }

  // Sends one piece and is called again by its own write handler until nothing is left. The header
  // counts as something to send, so an empty file or a HEAD still makes one write.
  void send_audio_piece() {
    if (audio_left_ <= 0 && audio_header_.empty()) {
      end_audio();
      if (!audio_keep_alive_) return shutdown();
      return do_read();
    }
    if (!audio_buffer_) audio_buffer_ = std::make_unique<std::array<char, 64 * 1024>>();
    // At most 64 KiB a piece: 150000 bytes go out as 65536, 65536 and 18928.
    const auto want = static_cast<std::size_t>(std::min<int64_t>(audio_left_, audio_buffer_->size()));
    const ssize_t got = want == 0 ? 0 : ::pread(audio_fd_, audio_buffer_->data(), want, audio_at_);
    // The file could not be read or ended early. The length is already promised, so the connection
    // is closed and the client can tell the track is incomplete.
    if (got < 0 || (got == 0 && want > 0)) {
      end_audio();
      error_code ignored;
      beast::get_lowest_layer(stream_).socket().close(ignored);
      return;
    }
    audio_at_ += got;
    audio_left_ -= got;
    // Renewed for each piece: a long track may take as long as it needs, but a client that accepts
    // nothing for a minute is dropped.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
    std::array<asio::const_buffer, 2> pieces = {
        asio::buffer(audio_header_), asio::buffer(audio_buffer_->data(), static_cast<std::size_t>(got))};
    asio::async_write(stream_, pieces, [self = this->shared_from_this()](error_code ec, std::size_t) {
      // Cleared only now, as the write was still reading from it; later pieces go out without a
      // header.
      self->audio_header_.clear();
      if (ec) return self->end_audio();
      self->send_audio_piece();
    });
  }

  // May be called again without harm, as the destructor does. Freeing the piece buffer keeps an
  // idle connection from holding 64 KiB.
  void end_audio() {
    if (audio_fd_ >= 0) ::close(audio_fd_);
    audio_fd_ = -1;
    audio_buffer_.reset();
  }

  void write(const std::shared_ptr<Response> &res) {
    // During shutdown each answer is its connection's last, so kept-alive clients do not hold the
    // hub open with further requests.
    if (hub_.stopping) res->keep_alive(false);
    // The handler holds `res` because the write reads from it until it is done.
    http::async_write(stream_, *res, [self = this->shared_from_this(), res](error_code ec, std::size_t) {
      if (ec) return;
      if (!res->keep_alive()) return self->linger_ ? self->linger() : self->shutdown();
      self->do_read();
    });
  }

  // Answers with an error and ends the connection. `bearer` adds the challenge that tells an
  // overlay a token is expected, and whether the one it sent was turned down.
  void refuse(const Request &req, http::status status, std::string_view error, bool bearer) {
    auto res = std::make_shared<Response>(json_response(req, status, {{"error", error}}));
    add_security_headers(*res, hub_.api.config().https);
    if (bearer)
      res->set(http::field::www_authenticate,
               std::string("Bearer realm=\"veskar-hub\"") +
                   (error == "invalid_token" ? ", error=\"invalid_token\"" : ""));
    res->keep_alive(false);
    write(res);
  }

  // Decides who is calling before the WebSocket handshake, so a refusal is still an ordinary HTTP
  // answer. On success the stream moves to the new session and this one ends with its last
  // handler.
  void upgrade(Request req) {
    std::string path(path_of(req.target()));
    auto self = this->shared_from_this();
    if (path == "/ws/overlay") {
      std::string auth(req[http::field::authorization]);
      // "Bearer " has 7 characters, so 8 is the shortest header with a token in it; the upper
      // bound keeps oversized values from being hashed.
      if (auth.size() < 8 || auth.size() > 200 || auth.compare(0, 7, "Bearer ") != 0)
        return refuse(req, http::status::unauthorized, "invalid_request", true);
      // The storage is searched by the token's digest; the token itself is not passed on.
      std::string digest = token_digest(std::string_view(auth).substr(7));
      asio::post(hub_.blocking, [self, req = std::move(req), digest]() mutable {
        std::optional<DeviceIdentity> device;
        try {
          device = self->hub_.storage.device_by_token(digest);
          if (device) self->hub_.storage.touch_device(device->device_id, unix_now());
        } catch (const std::exception &e) {
          log_error("storage", e.what());
        }
        // Back on the strand before the stream is moved, as it may not be touched from the pool.
        asio::post(self->stream_.get_executor(), [self, req = std::move(req), device]() mutable {
          if (!device) return self->refuse(req, http::status::unauthorized, "invalid_token", true);
          std::make_shared<OverlaySession<Stream>>(self->hub_, std::move(self->stream_), *device)
              ->accept(std::move(req));
        });
      });
      return;
    }
    if (path == "/ws/web") {
      // A page signs in by what its browser sends, and browsers let any site open a WebSocket to
      // another. The origin is therefore checked before the caller is looked up.
      if (!hub_.api.same_origin(req))
        return refuse(req, http::status::forbidden, "cross-site request refused", false);
      asio::post(hub_.blocking, [self, req = std::move(req)]() mutable {
        std::optional<Caller> who;
        try {
          who = self->hub_.api.caller(req);
        } catch (const std::exception &e) {
          log_error("storage", e.what());
        }
        asio::post(self->stream_.get_executor(), [self, req = std::move(req), who]() mutable {
          if (!who) return self->refuse(req, http::status::unauthorized, "sign in first", false);
          std::make_shared<WebSession<Stream>>(self->hub_, std::move(self->stream_), who->member_id)
              ->accept(std::move(req));
        });
      });
      return;
    }
    refuse(req, http::status::not_found, "not found", false);
  }

  Server::Impl &hub_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string peer_;
  ConnectionCount count_;
  int64_t upload_limit_ = 0;  // while reading an upload
  // Set for a body that was too large, and read by write() to choose linger() over a plain
  // shutdown.
  bool linger_ = false;
  std::unique_ptr<std::array<char, 64 * 1024>> scratch_;
  int audio_fd_ = -1;  // while sending a track
  // The offset of the next byte to read from the file, and how many are still to be sent.
  int64_t audio_at_ = 0, audio_left_ = 0;
  bool audio_keep_alive_ = false;
  std::string audio_header_;  // until the first piece is written
  struct AudioGrant {
    std::string key;  // target, Authorization and Cookie of the request that was allowed
    Api::FileAccess access;
    std::chrono::steady_clock::time_point until;
  };
  static constexpr std::chrono::seconds AUDIO_GRANT_TIME{10};
  std::optional<AudioGrant> audio_grant_;
  std::unique_ptr<std::array<char, 64 * 1024>> audio_buffer_;

 public:
  // Closes the file of a session that is dropped in the middle of a track, for instance with the
  // io_context.
  ~HttpSession() { end_audio(); }
};

}  // namespace

void Server::Impl::accept() {
  // Each connection gets a strand of its own, so its handlers do not overlap even when several
  // threads run the loop.
  acceptor.async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket socket) {
    if (ec) {
      // An aborted accept means that stop_accepting() closed the acceptor, which ends the loop.
      // Other errors are logged, and accepting goes on.
      if (ec != asio::error::operation_aborted) {
        log_warn("http", "accept: " + ec.message());
        if (!stopping) accept();
      }
      return;
    }
    error_code pe;
    auto remote = socket.remote_endpoint(pe);
    // The client may already have gone, and then its address cannot be read.
    std::string peer = pe ? std::string("?") : remote.address().to_string();
    if (tls) {
      auto stream = std::make_shared<TlsStream>(std::move(socket), *tls);
      // The handshake has 15 s and runs on its own, so a slow client does not keep others from
      // being accepted.
      beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(15));
      stream->async_handshake(asio::ssl::stream_base::server, [this, stream, peer](error_code hec) {
        if (hec) return;
        std::make_shared<HttpSession<TlsStream>>(*this, std::move(*stream), peer)->run();
      });
    } else {
      std::make_shared<HttpSession<PlainStream>>(*this, PlainStream(std::move(socket)), peer)->run();
    }
    if (!stopping) accept();
  });
}

// The pool gets at least one thread: a setting of 0 or less becomes 1, as posted work would
// otherwise never run.
Server::Server(asio::io_context &io, ServerOptions options, Api &api, LiveState &live, Storage &storage)
    : blocking_(static_cast<std::size_t>(std::max(1, options.blocking_threads))) {
  impl_ = std::make_unique<Impl>(io, std::move(options), api, live, storage, blocking_);
}

Server::~Server() {
  // Jobs on the pool still use the API, the storage and Impl, so they are waited for before the
  // members are destroyed.
  blocking_.join();
}

// Throws if the certificate cannot be loaded or the address cannot be bound. Returns the port in
// use, which matters when the options ask for port 0 and the system picks one.
unsigned short Server::start() {
  Impl &s = *impl_;
  if (!s.options.tls_cert.empty()) {
    s.tls.emplace(asio::ssl::context::tls_server);
    // With these versions switched off, TLS 1.2 is the lowest that a client can negotiate.
    s.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
    s.tls->use_certificate_chain_file(s.options.tls_cert);
    s.tls->use_private_key_file(s.options.tls_key, asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address(s.options.listen_host), s.options.listen_port);
  s.acceptor.open(ep.protocol());
  // Lets the hub bind its port again right after a restart, while old connections still linger in
  // the system.
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  s.acceptor.bind(ep);
  s.acceptor.listen(asio::socket_base::max_listen_connections);
  s.accept();
  return s.acceptor.local_endpoint().port();
}

void Server::stop_accepting() {
  Impl &s = *impl_;
  // Set before the acceptor is closed, so an accept finishing at this moment does not start
  // another. The close is posted because the acceptor belongs to the loop's threads.
  s.stopping = true;
  asio::post(s.acceptor.get_executor(), [&s] {
    error_code ec;
    s.acceptor.close(ec);
  });
  s.live.close_all(1001, "hub shutting down");
}

// Counts HTTP and WebSocket sessions alike. A connection being upgraded may count twice for a
// moment, until its HTTP session is gone.
std::size_t Server::open_connections() const {
  return impl_->connections->load();
}

}  // namespace veskar::hub
