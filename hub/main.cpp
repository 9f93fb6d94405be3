// veskar-hub: the clan service's command line. init and add-member work on the storage and return;
// serve runs the server until SIGTERM or SIGINT.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "core/limits.h"
#include "core/log.h"
#include "core/secrets.h"
#include "core/system.h"
#include "http/api.h"
#include "http/fanout.h"
#include "http/live_state.h"
#include "http/music_service.h"
#include "http/server.h"
#include "storage/storage.h"

namespace asio = boost::asio;
using namespace veskar::hub;

namespace {

// Turns the command line into one of three jobs and reports the outcome as an exit code. The
// arguments are parsed once into a map of options, and each command checks its own before it opens
// the storage, so a mistyped call changes nothing there. The clan_name setting marks a storage as
// initialised: init refuses one that has it, and add-member and serve refuse one without it. serve
// then builds its parts in an order set by their references to each other, runs the event loop on
// this thread and the extra ones, and takes the parts down once the loop has ended.
constexpr const char *HELP = R"(veskar-hub: the clan's web service for the Veskar overlay.

Usage:
  veskar-hub init --data DIR [--database URL] --clan NAME [--owner NAME] [--public-url URL]
      Creates the hub's storage (SQLite in DIR, or the PostgreSQL database at URL) for the clan NAME.
      With --owner it also adds the clan's owner and prints his one-time sign-up link.
  veskar-hub add-member --data DIR [--database URL] NAME --role owner|officer|member
                        [--password-file FILE] [--public-url URL]
      Adds a member. With --password-file the first line of FILE is his password; without it a
      one-time sign-up link (valid 72 hours) is printed for him to choose one.
  veskar-hub serve --data DIR [--database URL] --listen HOST:PORT [--public-url URL]
                   [--tls-cert FILE --tls-key FILE] [--trusted-proxy ADDR]... [--threads N]
                   [--device-code-ttl SECONDS] [--device-interval SECONDS] [--log-level LEVEL]
                   [--media DIR] [--updates DIR]
      Serves the web page, the API, PC linking (OAuth 2.0 device grant) and the overlays' WebSocket.
      --listen            address and port to listen on; port 0 lets the system choose (the log says which)
      --public-url        the address members use, e.g. https://hub.example.org (default http://HOST:PORT);
                          an https URL makes the session cookies Secure
      --tls-cert/--tls-key  PEM certificate chain and key: serve HTTPS and WSS directly
      --trusted-proxy     a reverse proxy's address whose X-Forwarded-For is believed (repeatable);
                          without it the header is ignored
      --threads           network threads (default: 2)
      --device-code-ttl   seconds a PC's link code stays valid (default 600)
      --device-interval   seconds between a PC's polls (default 5)
      --log-level         debug, info (default), warn or error
      --media             the folder of the channels' uploaded music (default DIR/music); instances over
                          one database must share it
      --updates           the folder served at /updates/ (default DIR/updates): the application's signed
                          manifest.json and installers, which linked PCs look for updates in
  veskar-hub --help

--database takes a PostgreSQL connection string (postgresql://user@host/db); several instances over
one database share members, links and pushes and pass live events to each other.
The log is one line per event on stderr. SIGTERM or SIGINT ends serve cleanly: open connections are
told the hub is going away, requests in progress finish.
)";

// The parsed command line. Every option keeps all its values in the order given, so a repeatable
// one can be read whole from the map while get() serves the single-valued ones.
struct Args {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;

  // The last value wins: "--threads 2 --threads 4" gives "4". The fallback is for an option that
  // was not given; one given as an empty string comes back empty.
  std::string get(const std::string &key, const std::string &fallback = "") const {
    auto it = options.find(key);
    return it == options.end() || it->second.empty() ? fallback : it->second.back();
  }
  bool has(const std::string &key) const { return options.count(key) != 0; }
};

// Returns 2 so that a command can end with "return usage_error(...)"; failures at run time return
// 1 instead.
int usage_error(const std::string &why) {
  std::fprintf(stderr, "veskar-hub: %s\nTry veskar-hub --help.\n", why.c_str());
  return 2;
}

// Walks the arguments once. The first bare word is the command and later ones are positional, so
// options may stand before or after the command. On failure it returns nothing and puts the reason
// in error. One option table serves all commands, so an option that belongs to another command is
// accepted here and simply not read.
std::optional<Args> parse_args(int argc, char **argv, std::string &error) {
  Args a;
  const std::set<std::string> with_value = {"--data",
                                            "--database",
                                            "--clan",
                                            "--role",
                                            "--password-file",
                                            "--listen",
                                            "--public-url",
                                            "--tls-cert",
                                            "--tls-key",
                                            "--trusted-proxy",
                                            "--threads",
                                            "--device-code-ttl",
                                            "--device-interval",
                                            "--log-level",
                                            "--media",
                                            "--updates",
                                            "--owner"};
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    // Help wins over whatever follows it and drops what came before, but an unknown option earlier
    // on the line is reported first.
    if (s == "--help" || s == "-h") {
      a.command = "help";
      return a;
    }
    if (s.rfind("--", 0) == 0) {
      if (!with_value.count(s)) {
        error = "unknown option " + s;
        return std::nullopt;
      }
      if (i + 1 >= argc) {
        error = s + " needs a value";
        return std::nullopt;
      }
      // The next argument is consumed whatever it looks like, and the extra ++i keeps the loop
      // from reading it again as an option or a name.
      a.options[s].push_back(argv[++i]);
    } else if (a.command.empty()) {
      a.command = s;
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

// The one way the commands reach the storage. Migrating on each open means the code after it can
// count on the current schema, also when an older storage is opened by add-member or serve. With
// only --database given, the directory falls back to the current one. Failures are thrown and end
// in main's handler.
std::unique_ptr<Storage> open_storage(const Args &a) {
  if (!a.has("--data") && !a.has("--database")) throw StorageError("--data DIR is needed");
  auto storage = Storage::open(a.get("--data", "."), a.get("--database"));
  storage->migrate();
  return storage;
}

// A one-time link for a member made without a password: he chooses his own on the page.
void print_signup_link(Storage &storage, const Args &a, int64_t member_id, const std::string &name,
                       Role role) {
  // Only the digest is stored, so the token exists in clear just in this output and the link
  // cannot be printed again later.
  std::string token = random_token();
  storage.create_invite(token_digest(token), role, member_id, std::nullopt, unix_now() + 72 * 3600);
  std::string base = a.get("--public-url", storage.setting("public_url").value_or("http://127.0.0.1:8080"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::printf("Added %s (%s). His one-time sign-up link, valid 72 hours:\n%s/signup#invite=%s\n",
              name.c_str(), std::string(role_name(role)).c_str(), base.c_str(), token.c_str());
}

int cmd_init(const Args &a) {
  std::string clan = a.get("--clan");
  if (clan.empty() || clan.size() > 64) return usage_error("init needs --clan NAME (up to 64 characters)");
  std::string owner = a.get("--owner");
  // Tests has() and not an empty owner, so an explicitly empty --owner goes through the name check
  // instead of passing for no owner at all.
  if (a.has("--owner") && !valid_member_name(owner))
    return usage_error("a name has 2 to 32 letters, digits, '.', '_' or '-'");
  auto storage = open_storage(a);
  // A second init must not rename a clan that is in use, so it stops here before any setting is
  // written.
  if (auto existing = storage->setting("clan_name")) {
    std::fprintf(stderr, "veskar-hub: this storage already belongs to the clan \"%s\"\n", existing->c_str());
    return 1;
  }
  storage->set_setting("clan_name", clan);
  if (a.has("--public-url")) storage->set_setting("public_url", a.get("--public-url"));
  int64_t now = unix_now();
  storage->audit(std::nullopt, "init", "created the hub for " + clan, now);
  std::printf("Created the hub for \"%s\".\n", clan.c_str());
  if (!owner.empty()) {
    // The empty password hash marks an owner who has yet to choose a password, which he does
    // through the link printed below.
    auto id = storage->create_member(owner, Role::owner, "", now);
    storage->audit(std::nullopt, "add-member", "added " + owner + " as owner", now);
    print_signup_link(*storage, a, *id, owner, Role::owner);
  } else {
    std::printf("Next: veskar-hub add-member --data ... NAME --role owner\n");
  }
  return 0;
}

// Adds one member, either with a password ready to use or with an empty hash and a sign-up link.
// The whole input, password file included, is checked before the storage is opened.
int cmd_add_member(const Args &a) {
  if (a.positional.size() != 1) return usage_error("add-member needs one NAME");
  const std::string &name = a.positional[0];
  if (!valid_member_name(name)) return usage_error("a name has 2 to 32 letters, digits, '.', '_' or '-'");
  auto role = parse_role(a.get("--role"));
  if (!role) return usage_error("--role owner, officer or member");
  std::string password;
  if (a.has("--password-file")) {
    std::ifstream in(a.get("--password-file"));
    if (!in) return usage_error("cannot read " + a.get("--password-file"));
    std::getline(in, password);
    // getline cuts only at '\n', so a file with Windows line ends would otherwise leave a '\r'
    // inside the password and the member could not sign in with what he typed.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // The lower bound also refuses an empty file. From here on an empty password can therefore
    // only mean that --password-file was not given, and the code below relies on that.
    if (password.size() < limits::PASSWORD_MIN || password.size() > limits::PASSWORD_MAX)
      return usage_error("a password has 10 to 256 characters");
  }
  auto storage = open_storage(a);
  if (!storage->setting("clan_name")) return usage_error("run veskar-hub init first");
  std::string hash;
  if (!password.empty()) {
    hash = hash_password(password);
    // An empty hash is how a failed hashing shows itself. Going on would create a member with no
    // password although one was supplied.
    if (hash.empty()) return usage_error("out of memory hashing the password");
  }
  int64_t now = unix_now();
  auto id = storage->create_member(name, *role, hash, now);
  // No id means the name is already in use; nothing has been written to the audit log by then.
  if (!id) {
    std::fprintf(stderr, "veskar-hub: the name %s is taken\n", name.c_str());
    return 1;
  }
  storage->audit(std::nullopt, "add-member", "added " + name + " as " + std::string(role_name(*role)), now);
  if (!password.empty()) {
    std::printf("Added %s (%s).\n", name.c_str(), std::string(role_name(*role)).c_str());
    return 0;
  }
  print_signup_link(*storage, a, *id, name, *role);
  return 0;
}

// Splits HOST:PORT at the last colon, so that an IPv6 host keeps its own: "[::1]:8080" gives host
// "::1" and port 8080. A missing colon, an empty host, a port that is no number or one above 65535
// gives false, and host and port may have been changed by then.
bool parse_listen(const std::string &text, std::string &host, unsigned short &port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  try {
    int p = std::stoi(text.substr(colon + 1));
    if (p < 0 || p > 65535) return false;
    port = static_cast<unsigned short>(p);
  } catch (...) {
    return false;
  }
  return !host.empty();
}

// Runs the hub until a signal. Up to the event loop everything happens on this thread; handlers
// run only once io.run() is called, so the parts can be wired together after the server is bound.
int cmd_serve(const Args &a) {
  ServerOptions options;
  if (!parse_listen(a.get("--listen"), options.listen_host, options.listen_port))
    return usage_error("serve needs --listen HOST:PORT");
  options.tls_cert = a.get("--tls-cert");
  options.tls_key = a.get("--tls-key");
  if (options.tls_cert.empty() != options.tls_key.empty())
    return usage_error("--tls-cert and --tls-key go together");
  std::string level = a.get("--log-level", "info");
  if (level == "debug")
    set_log_level(LogLevel::debug);
  else if (level == "warn")
    set_log_level(LogLevel::warn);
  else if (level == "error")
    set_log_level(LogLevel::error);
  else if (level != "info")
    return usage_error("--log-level debug, info, warn or error");
  HubConfig config;
  try {
    // Numbers out of range are pulled to the nearest bound, not refused: --threads 0 runs one
    // thread and --device-code-ttl 7200 becomes 3600. Text that is no number throws and ends as a
    // usage error.
    options.io_threads = std::clamp(std::stoi(a.get("--threads", "2")), 1, 64);
    config.device_code_seconds = std::clamp(std::stoll(a.get("--device-code-ttl", "600")), 1LL, 3600LL);
    config.device_interval_seconds = std::clamp(std::stoll(a.get("--device-interval", "5")), 1LL, 60LL);
  } catch (...) {
    return usage_error("--threads, --device-code-ttl and --device-interval take numbers");
  }
  if (a.has("--trusted-proxy")) config.trusted_proxies = a.options.at("--trusted-proxy");
  config.updates_dir = a.get("--updates", a.get("--data", ".") + "/updates");

  auto storage = open_storage(a);
  auto clan = storage->setting("clan_name");
  if (!clan) return usage_error("run veskar-hub init first");
  long files = raise_open_file_limit();
  if (files >= 0 && files < 4096)
    log_warn("serve", "only " + std::to_string(files) + " open files allowed: that many connections at most");

  asio::io_context io(options.io_threads);
  // Takes io by reference, as the parts below do, so io is declared first and outlives them all.
  LiveState live(io, *clan);
  std::vector<std::pair<std::string, std::pair<std::string, bool>>> hashes;
  // Members who are disabled or have no certificate hash are left out. Each remaining hash is
  // paired with the member's name and whether he ranks as an officer, and is loaded before the
  // server begins to listen.
  for (const auto &m : storage->members())
    if (!m.cert_hash.empty() && !m.disabled) hashes.push_back({m.cert_hash, {m.name, is_officer(m.role)}});
  live.load(storage->pushes_in_force(unix_now()), hashes);

  // The port is known only after binding, and the default public URL names it; the Api is made after.
  std::unique_ptr<Api> api;
  std::unique_ptr<Server> server;
  std::unique_ptr<ClusterFanout> fanout;
  std::string public_url = a.get("--public-url");
  while (!public_url.empty() && public_url.back() == '/') public_url.pop_back();
  config.public_url = public_url;
  // Decides the scheme. An https public URL counts even without a certificate here, as behind a
  // proxy that ends TLS; with no public URL the hub's own certificate decides.
  config.https = public_url.rfind("https://", 0) == 0 || (public_url.empty() && !options.tls_cert.empty());

  // The default public URL names the port, known only once bound; no request is read before the
  // loop runs, so the Api learns it in time.
  HubConfig final_config = config;
  api = std::make_unique<Api>(config, *storage, live);
  server = std::make_unique<Server>(io, options, *api, live, *storage);
  unsigned short port = 0;
  try {
    port = server->start();
  } catch (const std::exception &e) {
    log_error("serve", std::string("cannot listen on ") + a.get("--listen") + ": " + e.what());
    return 1;
  }
  if (public_url.empty()) {
    std::string host = options.listen_host.find(':') != std::string::npos ? "[" + options.listen_host + "]"
                                                                          : options.listen_host;
    final_config.public_url =
        std::string(config.https ? "https://" : "http://") + host + ":" + std::to_string(port);
    api->set_public_url(final_config.public_url);
  }
  // Stored at each start, so a later add-member without --public-url prints links to the address
  // in use now.
  storage->set_setting("public_url", final_config.public_url);
  live.set_base_url(final_config.public_url);
  std::string media = a.get("--media", a.get("--data", ".") + "/music");
  // Borrows the server's blocking pool, so it can be made only after the server, and the Api gets
  // it by pointer afterwards. No request runs before the loop does, so none finds the Api without
  // it.
  MusicService music(io, server->blocking(), *storage, live, media);
  api->set_music(&music);
  // Only a PostgreSQL database is shared by several instances. With SQLite no publisher is set and
  // live events stay within this process.
  if (storage->dialect() == SqlDialect::postgres) {
    fanout = std::make_unique<ClusterFanout>(io, server->blocking(), a.get("--database"), *storage, live);
    // The publisher holds a plain pointer, so fanout has to stay alive for as long as an I/O
    // thread or a blocking job can still raise an event.
    live.set_cluster_publisher([f = fanout.get()](const ClusterEvent &e) { f->publish(e); });
    fanout->start();
  }
  try {
    music.start();
  } catch (const std::exception &e) {
    log_error("serve", "cannot use the media folder " + media + ": " + e.what());
    return 1;
  }

  asio::signal_set signals(io, SIGTERM, SIGINT);
  asio::steady_timer ticker(io);
  bool stopping = false;
  // A timer that re-arms itself: once a second it expires what has run out in the live state, and
  // during shutdown it checks every 50 ms whether the connections are gone. It is a named
  // std::function because the handler calls it again, and the variables it refers to live in this
  // frame, which outlasts the loop.
  std::function<void()> tick = [&] {
    ticker.expires_after(std::chrono::milliseconds(stopping ? 50 : 1000));
    ticker.async_wait([&](const boost::system::error_code &ec) {
      if (ec) return;
      if (stopping) {
        // Being static, the deadline is set when the first tick sees the shutdown, not when the
        // signal arrives. That tick may still be waiting out its 1000 ms, so a connection that
        // stays open can hold the process for about four seconds: up to one for the tick and three
        // for the deadline.
        static auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        if (server->open_connections() == 0 || std::chrono::steady_clock::now() > deadline) {
          io.stop();
          return;
        }
      } else {
        live.expire(unix_now());
      }
      tick();
    });
  };
  tick();
  // Begins the shutdown but does not end the loop, so that goodbyes and running answers can still
  // go out; the ticker stops io later. The wait is armed once, so a second signal has no further
  // effect.
  signals.async_wait([&](const boost::system::error_code &ec, int sig) {
    if (ec) return;
    log_info("serve", std::string("stopping on ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT"));
    stopping = true;
    music.stop();
    if (fanout) fanout->stop();
    server->stop_accepting();
  });

  log_line(LogLevel::notice, "serve",
           "clan \"" + *clan + "\" listening on " + options.listen_host + ":" + std::to_string(port) +
               " (public URL " + final_config.public_url + ", " +
               (storage->dialect() == SqlDialect::sqlite ? "SQLite" : "PostgreSQL") + ")");
  std::vector<std::thread> threads;
  // Counts from 1 because this thread is one of the network threads: --threads 2 starts one more,
  // --threads 1 none.
  for (int i = 1; i < options.io_threads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  // All I/O threads must have ended before the parts their handlers use are destroyed.
  for (auto &t : threads) t.join();
  server.reset();  // joins the blocking pool: requests in progress finish
  // Goes after the server, since a blocking job that was still finishing may have published
  // through it.
  fanout.reset();
  log_line(LogLevel::notice, "serve", "stopped");
  return 0;
}

}  // namespace

// Exit codes: 0 for success or requested help, 1 for a failure, 2 for wrong usage.
int main(int argc, char **argv) {
  std::string error;
  auto args = parse_args(argc, argv, error);
  if (!args) return usage_error(error);
  // Help that was asked for goes to stdout with code 0; a call with no command gets the same text
  // on stderr with code 2, so a script notices it.
  if (args->command == "help" || args->command.empty()) {
    std::fputs(HELP, args->command.empty() ? stderr : stdout);
    return args->command.empty() ? 2 : 0;
  }
  // Comes before all commands, as they draw tokens and hash passwords, but after help, which needs
  // neither.
  if (!secrets_init()) {
    std::fprintf(stderr, "veskar-hub: libsodium cannot start\n");
    return 1;
  }
  try {
    if (args->command == "init") return cmd_init(*args);
    if (args->command == "add-member") return cmd_add_member(*args);
    if (args->command == "serve") return cmd_serve(*args);
  } catch (const std::exception &e) {
    // Catches what the commands do not handle themselves, such as the StorageError for a missing
    // --data, and turns it into one line on stderr.
    std::fprintf(stderr, "veskar-hub: %s\n", e.what());
    return 1;
  }
  return usage_error("unknown command " + args->command);
}
