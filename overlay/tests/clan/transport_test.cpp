// The transport against a real server on loopback: requests, the bearer, the body limit, and a
// WebSocket's whole life (refused upgrade, echo, heartbeats, a peer's close, a silent peer, our close).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clan/transport.h"
#include "tests/clan/loopback_server.h"

namespace veskar::overlay::clan {
namespace {

using namespace std::chrono_literals;
constexpr auto WAIT = 20s;

// Collects what the transport's thread reports, for the test thread to wait on.
class Events {
 public:
  WebSocketEvents sink() {
    return {[this] { push("open"); }, [this](std::string t) { push("text:" + t); },
            [this](WebSocketEnd end) {
              std::lock_guard lock(mutex_);
              end_ = std::move(end);
              log_.push_back("closed");
              changed_.notify_all();
            }};
  }
  // Waits until some entry satisfies pred; false on timeout.
  template <class Pred>
  bool wait_until(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, WAIT, [&] {
      for (const auto &e : log_)
        if (pred(e)) return true;
      return false;
    });
  }
  bool wait_for(const std::string &entry) {
    return wait_until([&](const std::string &e) { return e == entry; });
  }
  std::optional<WebSocketEnd> end() {
    std::lock_guard lock(mutex_);
    return end_;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void push(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::optional<WebSocketEnd> end_;
};

HttpResponse fetch(Transport &transport, HttpRequest request) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<HttpResponse> result;
  transport.request(std::move(request), [&](HttpResponse r) {
    std::lock_guard lock(mutex);
    result = std::move(r);
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, WAIT, [&] { return result.has_value(); }));
  return result.value_or(HttpResponse{});
}

std::string ws_base() {
  return "ws" + test::loopback_base().substr(4);
}

TEST(ClanLinkTransport, RequestsCarryTheFormAndTheBearer) {
  auto transport = make_transport();
  const std::string base = test::loopback_base();
  struct Case {
    HttpRequest request;
    int status;
    std::string body;
  } cases[] = {
      {{HttpRequest::Method::post_form, base + "/form", "client_id=veskar-overlay&x=%20", ""},
       200,
       "application/x-www-form-urlencoded|client_id=veskar-overlay&x=%20"},
      {{HttpRequest::Method::get, base + "/bearer", "", "good-token"}, 200, "hello"},
      {{HttpRequest::Method::get, base + "/bearer", "", "bad-token"}, 401, ""},
      {{HttpRequest::Method::get, base + "/bearer", "", ""}, 401, ""},
      {{HttpRequest::Method::get, base + "/nothing", "", ""}, 404, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.request.url + " " + c.request.bearer);
    const HttpResponse r = fetch(*transport, c.request);
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.error, "");
  }
}

TEST(ClanLinkTransport, FailuresAreNoAnswer) {
  auto transport = make_transport();
  // An answer over the limit, a closed port (bound once, then released), an address we refuse.
  for (const std::string &url : {test::loopback_base() + "/big", std::string("http://127.0.0.1:1/"),
                                 std::string("ftp://127.0.0.1/"), std::string("http://user:pw@127.0.0.1/")}) {
    SCOPED_TRACE(url);
    const HttpResponse r = fetch(*transport, {HttpRequest::Method::get, url, "", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.error, "");
  }
}

#ifdef _WIN32
// The system's certificate checks stay on: a certificate no authority vouches for is refused, for
// requests and WebSockets alike. (The Linux build's TLS cases are in tls_test_posix.cpp.)
TEST(ClanLinkTransport, TlsRefusesAnUntrustedCertificate) {
  auto transport = make_transport();
  const HttpResponse r =
      fetch(*transport,
            {HttpRequest::Method::get, test::loopback_untrusted_tls_base() + "/bearer", "", "good-token"});
  EXPECT_EQ(r.status, 0);
  // Windows names the refused certificate ERROR_WINHTTP_SECURE_FAILURE (12175); Wine 8 checks it
  // inside the handshake (its log: "cert verify failed: 12045", an unknown authority) and reports
  // ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157).
  EXPECT_TRUE(r.error.find("12175") != std::string::npos || r.error.find("12157") != std::string::npos)
      << r.error;
  Events events;
  auto ws = transport->connect("wss" + test::loopback_untrusted_tls_base().substr(5) + "/ws",
                               {.bearer = "good-token"}, events.sink());
  ASSERT_TRUE(events.wait_for("closed"));
  EXPECT_FALSE(events.end()->opened);
  EXPECT_EQ(events.end()->http_status, 0);
}
#endif

TEST(ClanLinkTransport, WebSocketUpgradeRefusedWithoutTheToken) {
  auto transport = make_transport();
  Events events;
  auto ws = transport->connect(ws_base() + "/ws", {.bearer = "bad-token"}, events.sink());
  ASSERT_TRUE(events.wait_for("closed"));
  EXPECT_EQ(events.end()->http_status, 401);
  EXPECT_FALSE(events.end()->opened);
  EXPECT_EQ(events.log(), std::vector<std::string>{"closed"});
}

TEST(ClanLinkTransport, WebSocketEchoesInOrderAndEndsWhenThePeerCloses) {
  auto transport = make_transport();
  Events events;
  auto ws = transport->connect(ws_base() + "/ws", {.bearer = "good-token"}, events.sink());
  ASSERT_TRUE(events.wait_for("open"));
  ws->send_text("one");
  ws->send_text(std::string(60000, 'z'));
  ws->send_text("two");
  ASSERT_TRUE(events.wait_for("text:two"));
  ws->send_text("close:4001");
  ASSERT_TRUE(events.wait_for("closed"));
  const std::vector<std::string> expected{"open", "text:one", "text:" + std::string(60000, 'z'), "text:two",
                                          "closed"};
  EXPECT_EQ(events.log(), expected);
  EXPECT_TRUE(events.end()->opened);
  EXPECT_EQ(events.end()->http_status, 0);
  EXPECT_EQ(events.end()->close_code, 4001);  // the hub's "unlinked"
}

TEST(ClanLinkTransport, WebSocketSendsHeartbeatsWhileQuiet) {
  auto transport = make_transport();
  Events events;
  auto ws = transport->connect(ws_base() + "/ws", {.bearer = "good-token", .heartbeat_every = 100ms},
                               events.sink());
  ASSERT_TRUE(events.wait_for("open"));
  ASSERT_TRUE(events.wait_for(R"(text:{"type":"pong"})"));
  std::this_thread::sleep_for(400ms);
  // The peer counts the heartbeats it saw on this connection; nothing else was sent.
  ws->send_text("count");
  int count = -1;
  ASSERT_TRUE(events.wait_until([&](const std::string &e) {
    if (e.rfind("text:", 0) != 0 || e == R"(text:{"type":"pong"})") return false;
    count = std::stoi(e.substr(5));
    return true;
  }));
  EXPECT_GE(count, 2);
}

TEST(ClanLinkTransport, WebSocketToASilentPeerEndsAsDead) {
  auto transport = make_transport();
  Events events;
  auto ws = transport->connect(ws_base() + "/ws-mute",
                               {.bearer = "", .heartbeat_every = 100ms, .dead_after = 600ms}, events.sink());
  ASSERT_TRUE(events.wait_for("open"));
  ASSERT_TRUE(events.wait_for("closed"));
  EXPECT_TRUE(events.end()->opened);
}

TEST(ClanLinkTransport, OurCloseEndsTheConnectionAndDestroyingStopsCallbacks) {
  auto transport = make_transport();
  Events events;
  auto ws = transport->connect(ws_base() + "/ws", {.bearer = "good-token"}, events.sink());
  ASSERT_TRUE(events.wait_for("open"));
  ws->close();
  ASSERT_TRUE(events.wait_for("closed"));
  ws->send_text("after the end");  // dropped, not a fault
  ws.reset();

  // A socket destroyed while it connects makes no callback at all.
  Events quiet;
  auto early = transport->connect(ws_base() + "/ws", {.bearer = "good-token"}, quiet.sink());
  early.reset();
  transport.reset();
  EXPECT_TRUE(quiet.log().empty());
}

}  // namespace
}  // namespace veskar::overlay::clan
