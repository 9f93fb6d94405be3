/*
 * Runs the real hub program as a child process and talks to it over loopback with blocking HTTP,
 * HTTPS and WebSocket clients. HubProcess prepares the data through the hub's own commands, starts
 * the server on a port the system picks and learns that port from the log. HttpClient carries the
 * session cookie and the CSRF token from one answer to the next request, so signing in must come
 * before calls that need a session. WsClient keeps at most one read under way across calls. The
 * remaining helpers make a PostgreSQL database for a test and take a device through linking to its
 * access token.
 */
#include "support/hub_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "veskar/asio_names.h"

// POSIX leaves this declaration to the program. The spawned hub gets the environment of the tests
// through it.
extern char **environ;

namespace veskar::hub::test {

using namespace veskar::asio_names;

// The constructor gives this password to the owner "boss" when it initialises the data, so tests
// sign in with that pair.
const char *HubProcess::OWNER_PASSWORD = "owner password 1";

namespace {

// Makes one shell word of any text. Within single quotes only the quote itself is special, so it
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that cannot be opened reads as an empty string, which test_postgres_url counts as no URL.
std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A request to 127.0.0.1:`port`; the cookie goes before `headers`, so that a case may send its own.
http::request<http::string_body> make_request(unsigned short port, const std::string &method,
                                              const std::string &target, const std::string &body,
                                              const std::map<std::string, std::string> &headers,
                                              const std::string &cookie = "") {
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  for (const auto &[k, v] : headers) req.set(k, v);
  req.body() = body;
  // Sets Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  return req;
}

// The status, the headers by lower-case name, and the body.
HttpAnswer to_answer(const http::response<http::string_body> &res) {
  HttpAnswer a;
  a.status = res.result_int();
  // A header sent more than once keeps its last value only.
  for (const auto &f : res) {
    std::string name(f.name_string());
    // The cast matters: tolower is undefined for negative values, which a plain char may hold.
    for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.headers[name] = std::string(f.value());
  }
  a.body = res.body();
  return a;
}

}  // namespace

std::vector<std::string> HubProcess::storage_args() const {
  std::vector<std::string> a = {"--data", data_dir_};
  if (!options_.database.empty()) {
    a.push_back("--database");
    a.push_back(options_.database);
  }
  return a;
}

// Runs one hub command to its end and returns its output and error text together. The storage
// arguments go right after the subcommand: {"init", "--clan", "Test Clan"} runs as init --data DIR
// --clan 'Test Clan'. `status` may be null, and gets -1 when the shell did not exit normally.
std::string HubProcess::run_command(const std::vector<std::string> &args, int *status) const {
  std::string cmd = quote(HUB_BINARY);
  for (size_t i = 0; i < args.size(); ++i) {
    cmd += " " + quote(args[i]);
    if (i == 0)
      for (const auto &s : storage_args()) cmd += " " + quote(s);
  }
  cmd += " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Returns only once the hub listens, and throws otherwise. A directory named in the options is
// kept by the destructor, so another HubProcess can start on the same data; one made here is
// removed.
HubProcess::HubProcess(Options options) : options_(std::move(options)) {
  if (options_.data_dir.empty()) {
    // mkdtemp writes the final name over the X's, so it needs a string it can change.
    std::string templ = (std::filesystem::temp_directory_path() / "veskar-hub-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    data_dir_ = templ;
  } else {
    data_dir_ = options_.data_dir;
  }
  if (options_.init) {
    int st = 0;
    std::string out = run_command({"init", "--clan", "Test Clan"}, &st);
    if (st != 0) throw std::runtime_error("init failed: " + out);
    // The temporary stream closes at the end of this statement, so the password is on disk before
    // add-member reads it.
    std::ofstream(data_dir_ + "/owner.pw") << OWNER_PASSWORD << "\n";
    out = run_command({"add-member", "boss", "--role", "owner", "--password-file", data_dir_ + "/owner.pw"},
                      &st);
    if (st != 0) throw std::runtime_error("add-member failed: " + out);
  }
  // A name of its own for each start: the log is opened for appending, and an earlier hub's
  // "listening" line in it would yield a stale port.
  std::string log = data_dir_ + "/hub-" + std::to_string(getpid()) + "-" + std::to_string(rand()) + ".log";
  std::vector<std::string> args = {HUB_BINARY, "serve"};
  for (const auto &s : storage_args()) args.push_back(s);
  // Port 0 lets the system choose a free port, so several hubs can run at once.
  args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  for (const auto &s : options_.serve_args) args.push_back(s);
  std::vector<char *> argv;
  // These pointers lead into the strings of `args`, which must not change from here until the
  // spawn.
  for (auto &s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The order counts: output goes to the log first, then errors are made a copy of it. The other
  // way round, errors would go to the tests' own output.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = posix_spawn(&pid_, HUB_BINARY, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start veskar-hub");
  log_path_ = log;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    std::string text = read_file(log);
    auto at = text.find("listening on 127.0.0.1:");
    if (at != std::string::npos) {
      // 23 is the length of the text searched for, and stoi stops at the first character that is
      // no digit.
      port_ = static_cast<unsigned short>(std::stoi(text.substr(at + 23)));
      return;
    }
    int st = 0;
    // Zero means still running. A hub that ended early is reported at once with its log, not after
    // 20 seconds; pid_ is cleared because the process has been reaped.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("veskar-hub ended at start: " + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("veskar-hub did not start: " + read_file(log));
}

std::string HubProcess::log() const {
  return read_file(log_path_);
}

// May be called repeatedly: once the process is reaped, the stored status is returned. The hub has
// 15 seconds to end after SIGTERM, then it is killed.
int HubProcess::terminate() {
  if (pid_ < 0) return exit_status_;
  kill(pid_, SIGTERM);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int st = 0;
  while (waitpid(pid_, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  // A death by signal is told as shells do it: SIGKILL, 9, gives 137.
  exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return exit_status_;
}

HubProcess::~HubProcess() {
  // The hub must have ended before its directory goes. The error code keeps remove_all from
  // throwing out of a destructor.
  terminate();
  if (options_.data_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

// Each request has a connection of its own; what lasts between requests is the cookie.
HttpAnswer HttpClient::request(const std::string &method, const std::string &target, const std::string &body,
                               const std::map<std::string, std::string> &headers) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  auto req = make_request(port_, method, target, body, headers, cookie_);
  http::write(stream, req);
  beast::flat_buffer buffer;
  // A parser, since reading into a plain response would apply Beast's default body limit, which is
  // lower than the 64 MiB set here.
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  if (req.method() == http::verb::head) parser.skip(true);  // a length, and no body
  http::read(stream, buffer, parser);
  HttpAnswer a = to_answer(parser.release());
  auto sc = a.headers.find("set-cookie");
  if (sc != a.headers.end()) {
    // Keeps the name and value without the attributes: "a=b; Path=/" is stored as "a=b". An empty
    // value, as in "a=; Max-Age=0", means the cookie is cleared.
    std::string v = sc->second.substr(0, sc->second.find(';'));
    cookie_ = v.substr(v.find('=') + 1).empty() ? std::string() : v;
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return a;
}

HttpAnswer https_request(unsigned short port, const std::string &method, const std::string &target,
                         const std::string &body, const std::map<std::string, std::string> &headers) {
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // The certificate is not verified, so a hub with a self-signed one can be tested.
  ctx.set_verify_mode(asio::ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
  beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.handshake(asio::ssl::stream_base::client);
  auto req = make_request(port, method, target, body, headers);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  // Peers often drop the connection without a proper TLS close. The answer is complete by now, so
  // that error is ignored.
  beast::error_code ec;
  stream.shutdown(ec);
  return to_answer(res);
}

// Remembers the CSRF token from a 200 answer that carries one and sends it with each later post.
// Before the first such answer the header is left out.
HttpAnswer HttpClient::post(const std::string &target, const nlohmann::json &body) {
  std::map<std::string, std::string> h = {{"Content-Type", "application/json"}};
  if (!csrf_.empty()) h["X-CSRF-Token"] = csrf_;
  auto a = request("POST", target, body.dump(), h);
  auto j = a.json();
  if (a.status == 200 && j.is_object() && j.contains("csrf")) csrf_ = j["csrf"];
  return a;
}

// Success leaves the session in this client: request keeps the cookie, post the CSRF token.
int HttpClient::sign_in(const std::string &name, const std::string &password) {
  return post("/api/signin", {{"name", name}, {"password", password}}).status;
}

// A declined upgrade does not throw: open_ stays false and status_ holds the HTTP status. A failed
// TCP connection does throw.
WsClient::WsClient(unsigned short port, const std::string &path,
                   const std::map<std::string, std::string> &headers) {
  ws_ = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
  beast::get_lowest_layer(*ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  ws_->set_option(websocket::stream_base::decorator([headers](websocket::request_type &req) {
    for (const auto &[k, v] : headers) req.set(k, v);
  }));
  websocket::response_type res;
  beast::error_code ec;
  ws_->handshake(res, "127.0.0.1:" + std::to_string(port), path, ec);
  open_ = !ec;
  status_ = open_ ? 101 : 0;
  if (!open_) {
    // The declined answer's status, asked again with the same upgrade request over plain HTTP.
    std::map<std::string, std::string> h = headers;
    // insert leaves existing keys alone, so a header the caller set under one of these names is
    // repeated as he sent it.
    h.insert({{"Connection", "Upgrade"},
              {"Upgrade", "websocket"},
              {"Sec-WebSocket-Version", "13"},
              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    status_ = HttpClient(port).request("GET", path, "", h).status;
  }
}

// Drops the TCP connection without a WebSocket close frame. Nothing runs io_ afterwards, so the
// handler of a read still pending is not called on a dying object.
WsClient::~WsClient() {
  beast::error_code ec;
  beast::get_lowest_layer(*ws_).socket().close(ec);
}

void WsClient::send(const std::string &text) {
  ws_->text(true);
  ws_->write(asio::buffer(text));
}

// Gives the next message, or nothing when the wait runs out or the connection is closed. A read
// that timed out stays pending and the next call takes it up again, so a late message is not lost
// and no second read is started, which Beast forbids.
std::optional<std::string> WsClient::read(std::chrono::milliseconds wait) {
  if (!open_) return std::nullopt;
  if (!reading_) {
    reading_ = true;
    ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      reading_ = false;
      if (ec) {
        read_error_ = ec;
        open_ = false;
        // The close frame's code, also when the TCP teardown after it reported an error of its own.
        close_code_ = ws_->reason().code;
        return;
      }
      pending_ = beast::buffers_to_string(buffer_.data());
      // Without this the next message would be appended to this one.
      buffer_.consume(buffer_.size());
    });
  }
  // A context that ran out of work is stopped, and run_for would return at once without a restart.
  io_.restart();
  auto end = std::chrono::steady_clock::now() + wait;
  while (!pending_ && open_ && std::chrono::steady_clock::now() < end)
    io_.run_for(std::chrono::milliseconds(10));
  auto out = std::move(pending_);
  // A moved-from optional still counts as holding a value, so without the reset the next read
  // would return at once with a leftover string.
  pending_.reset();
  return out;
}

// Messages of other types met on the way are dropped, so wait for types in the order the hub sends
// them. Each read gets only the time left of the whole wait.
std::optional<nlohmann::json> WsClient::read_type(const std::string &type, std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    auto text =
        read(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!text) return std::nullopt;
    // Text that is not JSON gives a discarded value instead of an exception, and is passed over.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object() && j.value("type", "") == type) return j;
  }
  return std::nullopt;
}

std::optional<std::string> test_postgres_url() {
  const char *file = std::getenv("HUB_TEST_POSTGRES_FILE");
  if (!file) return std::nullopt;
  std::string url = read_file(file);
  while (!url.empty() && (url.back() == '\n' || url.back() == ' ')) url.pop_back();
  if (url.empty()) return std::nullopt;
  return url;
}

std::string fresh_postgres_database(const std::string &cluster_url) {
  static int counter = 0;
  // Process id, counter and random number keep names apart, as in t4242_1_77123. Letters, digits
  // and underscores need no quoting in the SQL.
  std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
                     std::to_string(rand() % 100000);
  std::string cmd = "psql -q -X " + quote(cluster_url) + " -c " + quote("CREATE DATABASE " + name) + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0) throw std::runtime_error("CREATE DATABASE failed: " + out);
  std::string url = cluster_url;
  url.replace(url.find(":///postgres") + 4, 8, name);
  return url;
}

// Plays both sides of the device flow. `web` must be signed in already, as it approves the user
// code; the device is a client without a session and trades its device code for the token.
// Approval comes first, so one token request is enough. The device name goes into the form
// unescaped and must need no encoding.
std::string link_pc(HttpClient &web, unsigned short port, const std::string &device_name) {
  HttpClient device(port);
  auto d = device.form("/oauth/device", "client_id=veskar-overlay&device_name=" + device_name).json();
  auto ok = web.post("/api/link", {{"code", d["user_code"]}});
  if (ok.status != 200) throw std::runtime_error("link refused: " + ok.body);
  auto t = device
               .form("/oauth/token",
                     "grant_type=urn:ietf:params:oauth:grant-type:device_code&client_id=veskar-overlay"
                     "&device_code=" +
                         d["device_code"].get<std::string>())
               .json();
  if (!t.contains("access_token")) throw std::runtime_error("no token: " + t.dump());
  return t["access_token"];
}

}  // namespace veskar::hub::test
