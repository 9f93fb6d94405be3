// Test clients for a running veskar-hub: a started hub process on loopback, a blocking HTTP client
// with a cookie jar, and a WebSocket client with bounded waits. One test thread uses each object.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace veskar::hub::test {

// A hub in a folder of its own: init, an owner "boss" with a password, then serve on 127.0.0.1 with
// a port the system chooses. SIGTERM and a wait on destruction.
class HubProcess {
 public:
  struct Options {
    Options() = default;
    explicit Options(std::vector<std::string> serve) : serve_args(std::move(serve)) {}
    std::vector<std::string> serve_args;  // added to serve's command line
    std::string database;                 // a PostgreSQL URL, or empty for SQLite
    std::string data_dir;                 // empty: a new temporary folder
    bool init = true;                     // false: the storage is already set up (a second instance)
  };
  HubProcess() : HubProcess(Options{}) {}
  explicit HubProcess(Options options);
  ~HubProcess();
  HubProcess(const HubProcess &) = delete;
  HubProcess &operator=(const HubProcess &) = delete;

  unsigned short port() const { return port_; }
  int pid() const { return pid_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string &data_dir() const { return data_dir_; }
  std::string log() const;
  // Runs the hub's command line against this hub's storage (add-member and such); answers stdout.
  std::string run_command(const std::vector<std::string> &args, int *status = nullptr) const;
  // Sends SIGTERM and waits; answers the exit status.
  int terminate();

  static const char *OWNER_PASSWORD;

 private:
  std::vector<std::string> storage_args() const;
  Options options_;
  std::string data_dir_;
  std::string log_path_;
  int pid_ = -1;
  int exit_status_ = 0;
  unsigned short port_ = 0;
};

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class HttpClient {
 public:
  explicit HttpClient(unsigned short port) : port_(port) {}
  HttpAnswer request(const std::string &method, const std::string &target, const std::string &body = "",
                     const std::map<std::string, std::string> &headers = {});
  // JSON POST as the hub's own page sends it: the session cookie and the CSRF header.
  HttpAnswer post(const std::string &target, const nlohmann::json &body);
  HttpAnswer get(const std::string &target) { return request("GET", target); }
  HttpAnswer form(const std::string &target, const std::string &body) {
    return request("POST", target, body, {{"Content-Type", "application/x-www-form-urlencoded"}});
  }
  // Signs in and keeps the cookie and the CSRF token; answers the status.
  int sign_in(const std::string &name, const std::string &password);
  const std::string &cookie() const { return cookie_; }
  const std::string &csrf() const { return csrf_; }

 private:
  unsigned short port_;
  std::string cookie_;  // "name=value"
  std::string csrf_;
};

// One request over TLS to 127.0.0.1, the server's certificate not checked (the tests make their own).
HttpAnswer https_request(unsigned short port, const std::string &method, const std::string &target,
                         const std::string &body = "",
                         const std::map<std::string, std::string> &headers = {});

class WsClient {
 public:
  // Connects; `status` is 101 when the hub upgraded, else its HTTP status.
  WsClient(unsigned short port, const std::string &path, const std::map<std::string, std::string> &headers);
  ~WsClient();
  int status() const { return status_; }
  bool open() const { return open_; }
  void send(const std::string &text);
  void send_json(const nlohmann::json &j) { send(j.dump()); }
  // The next message, or none when the wait ran out or the connection closed (then close_code()).
  std::optional<std::string> read(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Reads until a message of this type comes; skips others.
  std::optional<nlohmann::json> read_type(const std::string &type,
                                          std::chrono::milliseconds wait = std::chrono::seconds(5));
  int close_code() const { return close_code_; }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws_;
  boost::beast::flat_buffer buffer_;
  bool reading_ = false;
  std::optional<std::string> pending_;
  boost::beast::error_code read_error_;
  int status_ = 0;
  bool open_ = false;
  int close_code_ = 0;
};

// Links a PC for `member` (signed in on `web`) through the device grant; answers the device token.
std::string link_pc(HttpClient &web, unsigned short port, const std::string &device_name);

// The tests' PostgreSQL cluster (postgres_cluster.sh, its URL in the file HUB_TEST_POSTGRES_FILE names),
// or none when this run has none.
std::optional<std::string> test_postgres_url();
// A new, empty database in that cluster; answers its URL.
std::string fresh_postgres_database(const std::string &cluster_url);

// A hub over this test program's storage: SQLite, or a fresh database of the tests' PostgreSQL cluster
// in a program built with HUB_TEST_POSTGRES. Inline, as this library is built without that macro.
inline HubProcess::Options test_engine(std::vector<std::string> serve_args = {}) {
  HubProcess::Options o(std::move(serve_args));
#ifdef HUB_TEST_POSTGRES
  auto url = test_postgres_url();
  if (!url) throw std::runtime_error("the PostgreSQL tests need their cluster (HUB_TEST_POSTGRES_FILE)");
  o.database = fresh_postgres_database(*url);
#endif
  return o;
}

// Waits (bounded) until `check` holds; answers whether it did.
template <class F>
bool eventually(F check, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return check();
}

}  // namespace veskar::hub::test
