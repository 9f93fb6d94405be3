// The clan link's transport on Windows: WinHTTP in its synchronous mode, TLS through the system
// (Schannel) with its certificate checks left on: no SECURITY_FLAG_IGNORE_* is ever set.
// Threads: one worker runs the HTTP requests in order; each WebSocket has a receiving thread (connect,
// upgrade, then a blocking receive) and a sending thread (queued texts and heartbeats), because WinHTTP
// allows one send beside one receive and a synchronous call must never run on the caller's thread.
// A blocked call is ended by closing its handle from another thread, which WinHTTP turns into
// ERROR_WINHTTP_OPERATION_CANCELLED.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <thread>

#include "core/clan/callback_gate.h"
#include "core/clan/transport.h"
#include "core/clan/url.h"
#include "veskar/thread_annotations.h"
#include "veskar/utf.h"

namespace veskar::overlay::clan {

namespace {

std::string win_error(const char *what, DWORD code) {
  return std::string(what) + ": error " + std::to_string(code);
}

// One owner per WinHTTP handle. close() may be called from another thread to end a blocked call.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  Handle &operator=(HINTERNET h) {
    close();
    h_ = h;
    return *this;
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void close() {
    if (h_) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_ = nullptr;
};

DWORD ms(std::chrono::milliseconds d) {
  return static_cast<DWORD>(d.count() < 0 ? 0 : (d.count() > 0x7fffffff ? 0x7fffffff : d.count()));
}

// Opens the connection and request handles for `url`; the caller sends. False with the reason.
bool open_request(HINTERNET session, const Url &url, const wchar_t *verb, const TransportOptions &options,
                  std::chrono::milliseconds receive_timeout, Handle &connection, Handle &request,
                  std::string &error) {
  connection = WinHttpConnect(session, utf8_to_wide(url.host).c_str(), url.port, 0);
  if (!connection) {
    error = win_error("connect", GetLastError());
    return false;
  }
  const std::wstring target = utf8_to_wide(url.target);
  request = WinHttpOpenRequest(connection.get(), verb, target.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!request) {
    error = win_error("request", GetLastError());
    return false;
  }
  if (!WinHttpSetTimeouts(request.get(), ms(options.connect_timeout), ms(options.connect_timeout),
                          ms(options.request_timeout), ms(receive_timeout))) {
    error = win_error("timeouts", GetLastError());
    return false;
  }
  // Redirects would carry the bearer to wherever they point: a hub never sends one.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) {
    error = win_error("redirect policy", GetLastError());
    return false;
  }
  return true;
}

bool add_header(HINTERNET request, const std::string &line, std::string &error) {
  const std::wstring w = utf8_to_wide(line);
  if (!WinHttpAddRequestHeaders(request, w.c_str(), static_cast<DWORD>(w.size()), WINHTTP_ADDREQ_FLAG_ADD)) {
    error = win_error("header", GetLastError());
    return false;
  }
  return true;
}

int status_code(HINTERNET request, std::string &error) {
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    error = win_error("status", GetLastError());
    return 0;
  }
  return static_cast<int>(status);
}

// Header names and values are ASCII here; a bearer with a line break would add a header of its own.
bool header_safe(const std::string &value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// ---- WebSocket ----

class WsState : public std::enable_shared_from_this<WsState> {
 public:
  WsState(HINTERNET session, TransportOptions options, std::string url, WebSocketOptions ws_options,
          WebSocketEvents events, std::shared_ptr<CallbackGate> gate)
      : session_(session),
        options_(std::move(options)),
        url_(std::move(url)),
        ws_options_(std::move(ws_options)),
        events_(std::move(events)),
        gate_(std::move(gate)) {}

  void start() {
    receiver_ = std::thread([self = shared_from_this()] { self->receive_thread(); });
  }

  void send(std::string text) {
    MutexLock lock(mutex_);
    if (!open_ || closing_) return;
    queue_.push_back(std::move(text));
    wake_.notify_all();
  }

  void close() {
    MutexLock lock(mutex_);
    if (closing_) return;
    closing_ = true;
    if (!open_) request_.close();  // ends a connect or upgrade in progress
    wake_.notify_all();
  }

  // The handle's end: a clean close, two seconds for the peer to answer it, then the hard way. A
  // receive that even a closed handle does not end (Wine's, on a peer that went silent) is left to the
  // system's own TCP timeout: its thread is let go, holding only this state, and reports nothing.
  void finish_and_join() {
    close();
    bool stuck = false;
    {
      MutexLock lock(mutex_);
      const auto clean_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!receive_done_ && ended_.wait_until(lock, clean_by)) {
      }
      if (!receive_done_) {
        ws_.close();
        request_.close();
        const auto hard_by = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!receive_done_ && ended_.wait_until(lock, hard_by)) {
        }
        stuck = !receive_done_;
      }
    }
    if (!receiver_.joinable()) return;
    if (stuck)
      receiver_.detach();
    else
      receiver_.join();
  }

 private:
  void receive_thread() {
    WebSocketEnd end;
    end.reason = run(end);
    {
      MutexLock lock(mutex_);
      open_ = false;
      closing_ = true;
      receive_done_ = true;
      wake_.notify_all();
      ended_.notify_all();
    }
    if (sender_.joinable()) sender_.join();
    {
      MutexLock lock(mutex_);
      ws_.close();
      request_.close();
      connection_.close();
    }
    report_end(std::move(end));
  }

  // The one `closed` callback, from whichever thread saw the end first.
  void report_end(WebSocketEnd end) {
    {
      MutexLock lock(mutex_);
      if (reported_) return;
      reported_ = true;
    }
    gate_->call([&] {
      if (events_.closed) events_.closed(std::move(end));
    });
  }

  std::string run(WebSocketEnd &end) {
    auto url = parse_url(url_);
    if (!url || !url->websocket) return "not a ws(s) address";
    if (!header_safe(ws_options_.bearer)) return "the token cannot be sent";
    HINTERNET request = nullptr;
    {
      MutexLock lock(mutex_);
      if (closing_) return "closed before it was open";
      std::string error;
      if (!open_request(session_, *url, L"GET", options_, ws_options_.dead_after, connection_, request_,
                        error))
        return error;
      request = request_.get();
    }
    std::string error;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
      return win_error("upgrade option", GetLastError());
    if (!ws_options_.bearer.empty() &&
        !add_header(request, "Authorization: Bearer " + ws_options_.bearer, error))
      return error;
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return win_error("send", GetLastError());
    if (!WinHttpReceiveResponse(request, nullptr)) return win_error("answer", GetLastError());
    const int status = status_code(request, error);
    if (status != 101) {
      end.http_status = status;
      return error.empty() ? "upgrade refused (" + std::to_string(status) + ")" : error;
    }
    {
      MutexLock lock(mutex_);
      if (closing_) return "closed before it was open";
      ws_ = WinHttpWebSocketCompleteUpgrade(request, 0);
      if (!ws_) return win_error("upgrade", GetLastError());
      // Where the system applies it to the upgraded socket, a dead peer also ends the receive itself.
      DWORD timeout = ms(ws_options_.dead_after);
      WinHttpSetOption(ws_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
      request_.close();
      open_ = true;
      end.opened = true;
    }
    gate_->call([&] {
      if (events_.opened) events_.opened();
    });
    sender_ = std::thread([this] { send_thread(); });
    return receive_loop(end);
  }

  std::string receive_loop(WebSocketEnd &end) {
    HINTERNET ws;  // only this thread closes it, after the loop, or finish_and_join on a stuck peer
    {
      MutexLock lock(mutex_);
      ws = ws_.get();
    }
    std::string message;
    std::string chunk(8192, '\0');
    for (;;) {
      DWORD read = 0;
      WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
      const DWORD rc =
          WinHttpWebSocketReceive(ws, chunk.data(), static_cast<DWORD>(chunk.size()), &read, &type);
      {
        MutexLock lock(mutex_);
        if (dead_) return "receive: nothing heard for too long";
        last_heard_ = std::chrono::steady_clock::now();
      }
      if (rc != NO_ERROR) return win_error("receive", rc);
      if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
        USHORT code = 0;
        DWORD reason_size = 0;
        if (WinHttpWebSocketQueryCloseStatus(ws, &code, nullptr, 0, &reason_size) == NO_ERROR)
          end.close_code = code;
        bool ours;
        {
          MutexLock lock(mutex_);
          ours = closing_;
        }
        if (!ours) WinHttpWebSocketShutdown(ws, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
        return "closed by " + std::string(ours ? "us" : "the peer") + " (" + std::to_string(code) + ")";
      }
      if (message.size() + read > ws_options_.max_message) return "receive: message too large";
      message.append(chunk.data(), read);
      if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
        std::string text = std::move(message);
        message.clear();
        gate_->call([&] {
          if (events_.text) events_.text(std::move(text));
        });
      } else if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
        message.clear();  // the protocol is text; a binary message is skipped
      }
    }
  }

  void send_thread() {
    auto last_sent = std::chrono::steady_clock::now();
    MutexLock lock(mutex_);
    HINTERNET ws = ws_.get();
    last_heard_ = last_sent;
    for (;;) {
      const bool beat = ws_options_.heartbeat_every.count() > 0;
      const auto next_beat = last_sent + ws_options_.heartbeat_every;
      // WinHTTP's receive timeout does not reach an upgraded socket under Wine, so this thread watches
      // for silence: past dead_after the handle is closed, which ends the blocked receive.
      const auto deadline = last_heard_ + ws_options_.dead_after;
      const auto until = beat ? std::min(next_beat, deadline) : deadline;
      while (!closing_ && queue_.empty() && wake_.wait_until(lock, until)) {
      }
      if (closing_) break;
      if (std::chrono::steady_clock::now() >= last_heard_ + ws_options_.dead_after) {
        dead_ = true;
        closing_ = true;
        ws_.close();
        lock.unlock();
        report_end({0, true, 0, "receive: nothing heard for too long"});
        return;
      }
      std::string text;
      if (!queue_.empty()) {
        text = std::move(queue_.front());
        queue_.pop_front();
      } else if (beat && std::chrono::steady_clock::now() >= next_beat) {
        text = ws_options_.heartbeat_text;
      } else {
        continue;
      }
      last_sent = std::chrono::steady_clock::now();
      lock.unlock();
      const DWORD rc = WinHttpWebSocketSend(ws, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, text.data(),
                                            static_cast<DWORD>(text.size()));
      lock.lock();
      if (rc != NO_ERROR) return;  // the receiving side sees the broken connection and ends
    }
    const bool receiving = !receive_done_;
    lock.unlock();
    // Our close: the close frame goes out, the peer's answer ends the receive loop.
    if (receiving) WinHttpWebSocketShutdown(ws, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
  }

  HINTERNET session_;
  const TransportOptions options_;
  const std::string url_;
  const WebSocketOptions ws_options_;
  WebSocketEvents events_;
  std::shared_ptr<CallbackGate> gate_;

  Mutex mutex_;  // the handles are guarded too (each thread keeps its raw copy)
  CondVar wake_, ended_;
  std::deque<std::string> queue_ GUARDED_BY(mutex_);
  Handle connection_ GUARDED_BY(mutex_);
  Handle request_ GUARDED_BY(mutex_);
  Handle ws_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point last_heard_ GUARDED_BY(mutex_){};
  bool open_ GUARDED_BY(mutex_) = false;
  bool closing_ GUARDED_BY(mutex_) = false;
  bool receive_done_ GUARDED_BY(mutex_) = false;
  bool dead_ GUARDED_BY(mutex_) = false;
  bool reported_ GUARDED_BY(mutex_) = false;
  std::thread receiver_, sender_;
};

class WinHttpWebSocket final : public WebSocket {
 public:
  WinHttpWebSocket(std::shared_ptr<WsState> state, std::shared_ptr<CallbackGate> gate)
      : state_(std::move(state)), gate_(std::move(gate)) {}
  ~WinHttpWebSocket() override {
    gate_->shut();
    state_->finish_and_join();
  }
  void send_text(std::string text) override { state_->send(std::move(text)); }
  void close() override { state_->close(); }

 private:
  std::shared_ptr<WsState> state_;
  std::shared_ptr<CallbackGate> gate_;
};

// ---- HTTP requests and the transport ----

class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(TransportOptions options) : options_(std::move(options)) {
    session_ = WinHttpOpen(L"Veskar", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_)  // Before Windows 8.1 there is no automatic proxy: the default one then.
      session_ = WinHttpOpen(L"Veskar", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    session_error_ = session_ ? 0 : GetLastError();
    worker_ = std::thread([this] { run(); });
  }
  ~WinHttpTransport() override {
    {
      MutexLock lock(mutex_);
      stop_ = true;
      current_.close();  // ends the request in progress
      wake_.notify_all();
    }
    worker_.join();
  }

  void request(HttpRequest request, std::function<void(HttpResponse)> done) override {
    MutexLock lock(mutex_);
    jobs_.emplace_back(std::move(request), std::move(done));
    wake_.notify_all();
  }

  std::unique_ptr<WebSocket> connect(std::string url, WebSocketOptions options,
                                     WebSocketEvents events) override {
    auto gate = std::make_shared<CallbackGate>();
    auto state = std::make_shared<WsState>(session_.get(), options_, std::move(url), std::move(options),
                                           std::move(events), gate);
    state->start();
    return std::make_unique<WinHttpWebSocket>(std::move(state), std::move(gate));
  }

 private:
  void run() {
    MutexLock lock(mutex_);
    for (;;) {
      while (!stop_ && jobs_.empty()) wake_.wait(lock);
      if (stop_) return;
      auto [request, done] = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      HttpResponse response = perform(request);
      lock.lock();
      if (stop_) return;
      lock.unlock();
      done(std::move(response));
      lock.lock();
    }
  }

  HttpResponse perform(const HttpRequest &req) {
    HttpResponse response;
    if (!session_) {
      response.error = win_error("session", session_error_);
      return response;
    }
    auto url = parse_url(req.url);
    if (!url || url->websocket) {
      response.error = "not an http(s) address";
      return response;
    }
    if (!header_safe(req.bearer)) {
      response.error = "the token cannot be sent";
      return response;
    }
    Handle connection;
    HINTERNET request = nullptr;
    {
      MutexLock lock(mutex_);
      if (stop_) return response;
      const wchar_t *verb = req.method == HttpRequest::Method::post_form ? L"POST" : L"GET";
      if (!open_request(session_.get(), *url, verb, options_, options_.request_timeout, connection, current_,
                        response.error))
        return response;
      request = current_.get();
    }
    response = exchange(request, req);
    MutexLock lock(mutex_);
    current_.close();
    return response;
  }

  static HttpResponse exchange(HINTERNET request, const HttpRequest &req) {
    HttpResponse response;
    std::string &error = response.error;
    if (!add_header(request, "Accept: application/json", error)) return response;
    if (!req.bearer.empty() && !add_header(request, "Authorization: Bearer " + req.bearer, error))
      return response;
    const bool post = req.method == HttpRequest::Method::post_form;
    if (post && !add_header(request, "Content-Type: application/x-www-form-urlencoded", error))
      return response;
    void *body = post ? const_cast<char *>(req.form_body.data()) : WINHTTP_NO_REQUEST_DATA;
    const DWORD size = post ? static_cast<DWORD>(req.form_body.size()) : 0;
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size, 0)) {
      error = win_error("send", GetLastError());
      return response;
    }
    if (!WinHttpReceiveResponse(request, nullptr)) {
      error = win_error("answer", GetLastError());
      return response;
    }
    const int status = status_code(request, error);
    if (status == 0) return response;
    std::string text;
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available)) {
        error = win_error("read", GetLastError());
        return response;
      }
      if (available == 0) break;
      if (text.size() + available > Transport::MAX_BODY) {
        error = "answer: too large";
        return response;
      }
      const std::size_t at = text.size();
      text.resize(at + available);
      DWORD got = 0;
      if (!WinHttpReadData(request, text.data() + at, available, &got)) {
        error = win_error("read", GetLastError());
        return response;
      }
      text.resize(at + got);
    }
    response.status = status;
    response.body = std::move(text);
    return response;
  }

  const TransportOptions options_;
  Handle session_;
  DWORD session_error_ = 0;
  Mutex mutex_;
  CondVar wake_;
  std::deque<std::pair<HttpRequest, std::function<void(HttpResponse)>>> jobs_ GUARDED_BY(mutex_);
  Handle current_ GUARDED_BY(mutex_);
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Transport> make_transport(TransportOptions options) {
  return std::make_unique<WinHttpTransport>(std::move(options));
}

}  // namespace veskar::overlay::clan
