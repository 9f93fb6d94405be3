// TLS on Linux: the transport checks the hub's certificate and its name, always. The peer is a Beast
// TLS server on 127.0.0.1 with a certificate made here for "localhost" only, trusted through
// TransportOptions::extra_ca_file when a case says so.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/clan/transport.h"
#include "tests/test_dirs.h"
#include "veskar/asio_names.h"

namespace veskar::overlay::clan {
namespace {

using namespace veskar::asio_names;
using namespace std::chrono_literals;

// A self-signed P-256 certificate for DNS:localhost; PEM texts of the certificate and the key.
std::pair<std::string, std::string> make_certificate() {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, the version that allows the
  // extensions added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Both offsets are seconds from now: the certificate is valid from an hour ago until an hour
  // ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  // This pointer belongs to the certificate, so the entry added through it lands in the subject
  // directly and the name must not be freed here.
  X509_NAME *name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"),
                             -1, -1, 0);
  // Using the subject as issuer makes the certificate self-signed, to match the signature made
  // with its own key below.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, since it plays both parts.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // The alternative name is what a client compares with the host in the URL. CA:TRUE marks the
  // certificate as an authority, because the same PEM serves as the trusted file.
  for (const auto &[nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension made here still has to be freed; -1 appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; a later change would invalidate it.
  X509_sign(cert, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO *bio = BIO_new(BIO_s_mem());
    write(bio);
    char *data = nullptr;
    // data points into the BIO's own memory, so the text is copied out before BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return text;
  };
  std::string cert_pem = pem([&](BIO *b) { PEM_write_bio_X509(b, cert); });
  // With no cipher given the key is written unencrypted, so the server can load it without a
  // password.
  std::string key_pem =
      pem([&](BIO *b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return {cert_pem, key_pem};
}

// GET /bearer answers "hello"; an upgrade on /ws is accepted and echoes once.
class TlsServer {
 public:
  TlsServer() : tls_(ssl::context::tls_server) {
    const auto [cert, key] = make_certificate();
    ca_file_ = dir_.path() / "ca.pem";
    test::write_text(ca_file_, cert);
    tls_.use_certificate_chain(asio::buffer(cert));
    tls_.use_private_key(asio::buffer(key), ssl::context::pem);
    // The thread starts only once the context holds its certificate and key. It serves one
    // connection at a time, and a failed handshake just ends serve, so the next case can still
    // connect.
    thread_ = std::thread([this] {
      for (;;) {
        beast::error_code ec;
        tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec || stop_) return;
        serve(std::move(socket));
      }
    });
  }
  ~TlsServer() {
    beast::error_code ec;
    // The flag is set before the connection that wakes accept. In the other order the thread could
    // find stop_ still false and go on to serve the poke.
    stop_ = true;
    // One last connection of our own wakes the blocking accept.
    tcp::socket poke(io_);
    poke.connect(acceptor_endpoint_, ec);
    // The thread uses the acceptor, the io_context and the TLS context, so it must have ended
    // before these members are destroyed.
    thread_.join();
  }
  unsigned short port() const { return acceptor_endpoint_.port(); }
  std::string ca_file() const { return ca_file_.string(); }

 private:
  void serve(tcp::socket socket) {
    beast::error_code ec;
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;  // the client refused our certificate
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(stream, buffer, req, ec);
    if (ec) return;
    // The upgrade request has already been read from the stream, so it is handed to accept, which
    // would otherwise wait for another one.
    if (websocket::is_upgrade(req)) {
      websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(stream));
      ws.accept(req, ec);
      beast::flat_buffer in;
      if (!ec) ws.read(in, ec);
      // Makes the echo a text frame, as the test expects it in its text callback.
      ws.text(true);
      if (!ec) ws.write(in.data(), ec);
      if (!ec) ws.read(in, ec);  // until the client closes
      return;
    }
    http::response<http::string_body> res{http::status::ok, 11};
    res.body() = "hello";
    res.keep_alive(false);
    // Sets the Content-Length from the body, so it has to follow the assignment of the body.
    res.prepare_payload();
    http::write(stream, res, ec);
    stream.shutdown(ec);
  }

  test::TempDir dir_;
  std::filesystem::path ca_file_;
  ssl::context tls_;
  asio::io_context io_;
  // Port 0 lets the system pick a free port; the endpoint saved next holds the real number.
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  tcp::endpoint acceptor_endpoint_ = acceptor_.local_endpoint();
  // Atomic because the destructor sets it on the test's thread while the server's thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Turns the asynchronous request into a blocking call. After 20 seconds without an answer it
// records a test failure and returns a default response.
HttpResponse fetch(Transport &transport, const std::string &url) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<HttpResponse> result;
  transport.request({HttpRequest::Method::get, url, "", "good-token"}, [&](HttpResponse r) {
    std::lock_guard lock(mutex);
    result = std::move(r);
    // Notifying under the lock keeps the waiting thread from returning, and destroying the
    // condition variable, while this call still uses it.
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate also covers an answer that arrived before the wait began.
  EXPECT_TRUE(done.wait_for(lock, 20s, [&] { return result.has_value(); }));
  return result.value_or(HttpResponse{});
}

TEST(ClanLinkTransport, TlsChecksTheCertificateAndTheName) {
  TlsServer server;
  const std::string port = std::to_string(server.port());
  struct Case {
    const char *what;
    bool trust;
    std::string url;
    // 0 means that no HTTP answer came. The last case trusts the certificate but connects by
    // address, and the certificate names only localhost.
    int status;
  } cases[] = {
      {"an authority the system does not know", false, "https://localhost:" + port + "/bearer", 0},
      {"trusted, and the name matches", true, "https://localhost:" + port + "/bearer", 200},
      {"trusted, but issued for another name", true, "https://127.0.0.1:" + port + "/bearer", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TransportOptions options;
    if (c.trust) options.extra_ca_file = server.ca_file();
    // Trust is fixed when a transport is made, so each case builds its own.
    auto transport = make_transport(options);
    const HttpResponse r = fetch(*transport, c.url);
    EXPECT_EQ(r.status, c.status) << r.error;
    if (c.status == 0) {
      // The error must name TLS; otherwise a plain connection failure, which also gives no status,
      // could pass for a refused certificate.
      EXPECT_NE(r.error.find("TLS"), std::string::npos) << r.error;
    }
  }
}

TEST(ClanLinkTransport, SecureWebSocket) {
  TlsServer server;
  TransportOptions options;
  options.extra_ca_file = server.ca_file();
  auto transport = make_transport(options);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;
  auto note = [&](std::string e) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(e));
    changed.notify_all();
  };
  // ws is declared after the mutex and the log its callbacks use, so it is destroyed before them
  // even when an assertion returns early.
  auto ws = transport->connect("wss://localhost:" + std::to_string(server.port()) + "/ws", {.bearer = "t"},
                               {[&] { note("open"); }, [&](std::string t) { note("text:" + t); },
                                [&](WebSocketEnd e) { note("closed:" + e.reason); }});
  {
    std::unique_lock lock(mutex);
    // Waits for any entry, not for "open" itself, so a failed connection shows its "closed:"
    // reason at once instead of running into the timeout.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !log.empty(); }));
    ASSERT_EQ(log.front(), "open");
  }
  ws->send_text("over TLS");
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return log.size() >= 2; }));
  EXPECT_EQ(log[1], "text:over TLS");
  // The callbacks take this mutex, so it is released before the socket is destroyed; one still
  // running could otherwise be stuck on it.
  lock.unlock();
  ws.reset();
}

}  // namespace
}  // namespace veskar::overlay::clan
