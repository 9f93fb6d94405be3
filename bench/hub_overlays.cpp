// bench_hub: simulated overlays against veskar-hub on loopback.
//  1. N overlays connected and idle (10,000; VESKAR_BENCH_OVERLAYS scales it): the hub's memory per
//     connection and its CPU over 40 s, in which every overlay is pinged once.
//  2. 1,000 of them report a change each second for 10 s; a signed-in web page's socket times each
//     report until the tree it receives shows it (p50, p99).
//  3. Those 1,000 sit in one channel; an officer pushes a deafen to it, 20 times: time from the
//     request until each overlay has it, and until the last one has it.
// Then 2 and 3 again with two instances over one PostgreSQL: overlays on one, page and officer on the
// other. Prints figures; it is not a test.
#include <sys/resource.h>
#include <unistd.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/secrets.h"
#include "hub_bench_proc.h"
#include "storage/storage.h"
#include "support/hub_client.h"
#include "veskar/thread_annotations.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace veskar::hub;
using namespace veskar::hub::test;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes the samples by value because it sorts them. The index is p percent of the count, rounded
// down and held to the last element: of 20 samples, 50 gives index 10, 99 gives 19 (from 19.8) and
// 100 gives 20, brought back to 19. No samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

using hub_bench::cpu_ticks;
using hub_bench::rss_kb;

// One simulated overlay or web page: a WebSocket on the shared io_context, on its own strand.
class Client : public std::enable_shared_from_this<Client> {
 public:
  using Handler = std::function<void(Client &, const std::string &)>;
  Client(asio::io_context &io, int index) : index(index), ws_(asio::make_strand(io)) {}

  // Connects, then upgrades to a WebSocket with the given headers in the handshake request. done
  // is called once on an io thread, with false if either step fails. Reading starts right after a
  // successful handshake, so on_message should be set before this call.
  void connect(unsigned short port, const std::string &path, std::map<std::string, std::string> headers,
               std::function<void(bool)> done) {
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type &req) {
      for (const auto &[k, v] : headers) req.set(k, v);
    }));
    ws_.read_message_max(64 * 1024 * 1024);
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                               [self, port, path, done](beast::error_code ec) {
                                                 if (ec) return done(false);
                                                 beast::get_lowest_layer(self->ws_).expires_never();
                                                 self->ws_.async_handshake(
                                                     "127.0.0.1:" + std::to_string(port), path,
                                                     [self, done](beast::error_code hec) {
                                                       done(!hec);
                                                       if (!hec) self->read();
                                                     });
                                               });
  }
  // Can be called from any thread, since the queue is touched on the strand alone. Beast allows
  // one async_write at a time on a stream, so a write starts only if the queue was empty: of three
  // quick sends the first starts it, the others find sizes 2 and 3 and are left for write() to
  // reach.
  void send(std::string text) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->out_.push_back(std::move(text));
      if (self->out_.size() == 1) self->write();
    });
  }
  // Closes the TCP socket without a WebSocket closing handshake. The pending read then ends with
  // an error and starts no other, which releases the reference it holds on the client.
  void close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

  int index;
  Handler on_message;

 private:
  // Keeps one read pending while the connection lasts. Beast answers pings during a read, so this
  // is also how an idle overlay responds to the hub's heartbeat. The buffer is emptied after each
  // message, or the next one would be appended to it.
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      std::string text = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      if (self->on_message) self->on_message(*self, text);
      self->read();
    });
  }
  void write() {
    ws_.text(true);
    // The write uses the string at the front of out_ in place, so it is removed only once the
    // write has finished. A push_back on a deque does not move it meanwhile.
    ws_.async_write(asio::buffer(out_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->write();
                    });
  }
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
};

struct Loop {
  asio::io_context io;
  // Without the guard run() would return whenever no operation is pending, for example before the
  // first client connects.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  explicit Loop(int n) {
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Loop() {
    work.reset();
    // The clients' pending reads would keep run() going even with the guard gone, so the context
    // is stopped before the joins.
    io.stop();
    for (auto &t : threads) t.join();
  }
};

// Devices for `count` overlays, written straight into the hub's storage (linking 10,000 PCs through
// the device grant would measure the grant, not the connections).
std::vector<std::string> make_devices(Storage &storage, int count) {
  std::vector<std::string> tokens;
  int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::vector<int64_t> members;
  for (int m = 0; m < 100; ++m)
    members.push_back(*storage.create_member("m" + std::to_string(m) + "_" + random_token().substr(0, 4),
                                             Role::member, "", now));
  for (int i = 0; i < count; ++i) {
    // The storage gets the digest, while the token itself goes back to the caller: tokens[i]
    // belongs to device i and is what its overlay sends to sign in.
    tokens.push_back(random_token());
    storage.create_device(members[static_cast<size_t>(i) % members.size()], token_digest(tokens.back()),
                          "bench " + std::to_string(i), now);
  }
  return tokens;
}

// Opens connections for tokens[from] to tokens[from + count - 1], holding back new ones while more
// than 200 are under way. It waits for every attempt to end, because the callbacks refer to its
// local counters. A connected client need not be synced yet: on_message counts that in synced, and
// the caller waits for it.
std::vector<std::shared_ptr<Client>> connect_overlays(Loop &loop, unsigned short port,
                                                      const std::vector<std::string> &tokens, int from,
                                                      int count, std::atomic<int> &synced) {
  std::vector<std::shared_ptr<Client>> clients;
  std::atomic<int> outstanding{0}, failed{0};
  for (int i = from; i < from + count; ++i) {
    while (outstanding > 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto c = std::make_shared<Client>(loop.io, i);
    c->on_message = [&synced](Client &, const std::string &m) {
      if (m.find("\"synced\"") != std::string::npos) ++synced;
    };
    ++outstanding;
    c->connect(port, "/ws/overlay", {{"Authorization", "Bearer " + tokens[static_cast<size_t>(i)]}},
               [&outstanding, &failed](bool ok) {
                 --outstanding;
                 if (!ok) ++failed;
               });
    clients.push_back(c);
  }
  while (outstanding > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (failed) std::printf("  (%d connections failed)\n", failed.load());
  return clients;
}

// Polls f on the calling thread about every 5 ms. The last call catches a condition that became
// true during the final sleep.
bool wait_until(const std::function<bool()> &f, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// The name carries the overlay and the report's number: p12#4 is report 4 of overlay 12. It
// differs from one report to the next, so each is a change to the tree, and the page's handler can
// tell which report it sees.
std::string report(int i, int seq, const std::string &channel) {
  std::string self = "p" + std::to_string(i) + "#" + std::to_string(seq);
  return nlohmann::json{{"type", "presence"},
                        {"self", {{"name", self}}},
                        {"channel", channel},
                        {"users", {{{"name", self}, {"channel", channel}, {"talking", seq % 2 == 0}}}}}
      .dump();
}

// Phase 2: reports to the page. Overlays are clients[0..n); the page watches `page_port`.
void report_to_page(Loop &loop, std::vector<std::shared_ptr<Client>> &overlays, HttpClient &officer,
                    unsigned short page_port, const char *label, double target) {
  const int n = static_cast<int>(overlays.size());
  veskar::Mutex m;
  // sent[i][s] is when overlay i sent report s, and seen[i] is its newest report found on the
  // page, -1 before the first. This thread fills sent while the page's handler reads it on an io
  // thread, so m guards it.
  std::vector<std::vector<Clock::time_point>> sent(static_cast<size_t>(n));
  std::vector<int> seen(static_cast<size_t>(n), -1);
  std::vector<double> latencies;
  auto page = std::make_shared<Client>(loop.io, -1);
  page->on_message = [&](Client &, const std::string &text) {
    auto now = Clock::now();
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || j.value("type", "") != "tree") return;
    veskar::MutexLock lock(m);
    for (const auto &c : j["tree"]["channels"])
      for (const auto &p : c["people"]) {
        const std::string &name = p["name"].get_ref<const std::string &>();
        size_t hash = name.find('#');
        if (name[0] != 'p' || hash == std::string::npos) continue;
        // In p12#4 the # is at position 3, so i is read from 12 and seq from 4.
        int i = std::stoi(name.substr(1, hash - 1)), seq = std::stoi(name.substr(hash + 1));
        // Trees repeat a name until the overlay reports again, so a number not above the last one
        // seen is skipped and a report is timed once. If a tree shows report 4 right after 2,
        // report 3 gets no sample, and the count printed can be below overlays times seconds. The
        // last test keeps the index inside sent.
        if (i >= n || seq <= seen[static_cast<size_t>(i)] ||
            seq >= static_cast<int>(sent[static_cast<size_t>(i)].size()))
          continue;
        seen[static_cast<size_t>(i)] = seq;
        latencies.push_back(std::chrono::duration<double, std::milli>(
                                now - sent[static_cast<size_t>(i)][static_cast<size_t>(seq)])
                                .count());
      }
  };
  std::atomic<bool> ok{false};
  page->connect(page_port, "/ws/web",
                {{"Cookie", officer.cookie()}, {"Origin", "http://127.0.0.1:" + std::to_string(page_port)}},
                [&ok](bool b) { ok = b; });
  wait_until([&] { return ok.load(); }, std::chrono::seconds(5));
  const int seconds = 10;
  auto start = Clock::now();
  for (int s = 0; s < seconds; ++s) {
    for (int i = 0; i < n; ++i) {
      // Spreads the reports evenly over the second: with 1,000 overlays, report 3 of overlay 250
      // is due 3250 ms after the start. Counting from the start keeps one late report from
      // delaying all those after it.
      auto due = start + std::chrono::milliseconds(s * 1000 + i * 1000 / n);
      std::this_thread::sleep_until(due);
      {
        // Recorded before the send, or the page could show the report before its time is in sent.
        veskar::MutexLock lock(m);
        sent[static_cast<size_t>(i)].push_back(Clock::now());
      }
      overlays[static_cast<size_t>(i)]->send(report(i, s, "c" + std::to_string(i % 20)));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  page->close();
  // close() only posts its work, so the handler may still run; the lock keeps it from adding
  // samples while they are read.
  veskar::MutexLock lock(m);
  std::printf("  %s: %d overlays reporting a change each second for %d s, %zu reports seen on the page\n",
              label, n, seconds, latencies.size());
  std::printf("  report to web page: p50 %.1f ms, p99 %.1f ms, max %.1f ms (target p99 <= %.0f ms: %s)\n",
              percentile(latencies, 50), percentile(latencies, 99), percentile(latencies, 100), target,
              percentile(latencies, 99) <= target ? "met" : "missed");
}

// Phase 3: deafen pushes to the overlays, all in channel "Briefing".
void push_to_channel(std::vector<std::shared_ptr<Client>> &overlays, HttpClient &officer, const char *label) {
  const int n = static_cast<int>(overlays.size());
  // Number 99 is above the 0 to 9 that report_to_page() uses, so the names are new again. The
  // sleep gives the hub time to move everyone into the channel.
  for (int i = 0; i < n; ++i) overlays[static_cast<size_t>(i)]->send(report(i, 99, "Briefing"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  veskar::Mutex m;
  std::vector<double> each, last;
  Clock::time_point t0;
  std::atomic<int> got{0};
  // Each round pushes one deafen (the previous one lifted), so every push message belongs to it; it
  // often arrives before the officer's request has its answer.
  for (auto &o : overlays)
    o->on_message = [&](Client &, const std::string &text) {
      if (text.find("\"type\":\"push\"") == std::string::npos) return;
      veskar::MutexLock lock(m);
      each.push_back(ms_since(t0));
      ++got;
    };
  const int rounds = 20;
  int complete = 0;
  for (int r = 0; r < rounds; ++r) {
    {
      // Reset before the request, since pushes can arrive while post() still waits for its answer.
      // Under the lock, a handler sees the new start time together with the cleared count.
      veskar::MutexLock lock(m);
      got = 0;
      t0 = Clock::now();
    }
    auto res =
        officer.post("/api/pushes", {{"kind", "deafen"}, {"scope", "channel"}, {"channel", "Briefing"}});
    int64_t id = res.json().value("id", int64_t{0});
    if (wait_until([&] { return got.load() >= n; }, std::chrono::seconds(10))) {
      ++complete;
      // Taken when the poll notices the last arrival, so it can include a 5 ms step of
      // wait_until(), unlike the samples in each.
      last.push_back(ms_since(t0));
    }
    officer.post("/api/pushes/lift", {{"id", id}});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  veskar::MutexLock lock(m);
  std::printf("  %s: a deafen pushed to %d overlays in one channel, %d rounds (%d complete)\n", label, n,
              rounds, complete);
  std::printf(
      "  push to each overlay: p50 %.1f ms, p99 %.1f ms; to the last one: p50 %.1f ms, p99 %.1f ms "
      "(target p99 <= 100 ms: %s)\n",
      percentile(each, 50), percentile(each, 99), percentile(last, 50), percentile(last, 99),
      percentile(last, 99) <= 100 ? "met" : "missed");
}

// Raises the soft limit on open files to the hard limit, as each simulated overlay holds a socket.
// Processes started later inherit it, so main() calls this before the first hub.
void raise_files() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

int main() {
  raise_files();
  secrets_init();
  const int held =
      std::getenv("VESKAR_BENCH_OVERLAYS") ? std::atoi(std::getenv("VESKAR_BENCH_OVERLAYS")) : 10000;
  const int active = std::min(1000, held);
  std::printf("veskar-hub on loopback, SQLite, 2 network threads\n");
  {
    HubProcess hub(HubProcess::Options({"--log-level", "warn"}));
    // Opens the running hub's own data folder, so the devices written here are in its storage
    // before the overlays connect.
    auto storage = Storage::open(hub.data_dir(), "");
    auto tokens = make_devices(*storage, held);
    Loop loop(2);
    std::atomic<int> synced{0};
    // A few connections first, so the figure per connection leaves out what the first one costs.
    auto warm = connect_overlays(loop, hub.port(), tokens, 0, 10, synced);
    wait_until([&] { return synced >= 10; }, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long rss0 = rss_kb(hub.pid());
    auto t = Clock::now();
    auto overlays = connect_overlays(loop, hub.port(), tokens, 10, held - 10, synced);
    // synced goes on counting from the warm-up, so the goal is held and not held - 10.
    bool all = wait_until([&] { return synced >= held; }, std::chrono::seconds(60));
    double connect_ms = ms_since(t);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long rss1 = rss_kb(hub.pid());
    std::printf("  connections held: %d of %d (%s), connected in %.1f s\n", synced.load(), held,
                all ? "all" : "not all", connect_ms / 1000);
    // With 10,000 overlays the growth is shared by 9,990 connections: 199,800 kB more would give
    // 20.0 KB each.
    double per = static_cast<double>(rss1 - rss0) / (held - 10);
    std::printf("  memory per connection: %.1f KB (hub RSS %ld MB -> %ld MB; target <= 32 KB: %s)\n", per,
                rss0 / 1024, rss1 / 1024, per <= 32 ? "met" : "missed");
    long c0 = cpu_ticks(hub.pid());
    const int idle_s = 40;
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    // Ticks over ticks per second give CPU seconds: 40 ticks at 100 a second are 0.4 s, which is 1
    // % of a core over 40 s.
    double cpu = 100.0 * static_cast<double>(cpu_ticks(hub.pid()) - c0) /
                 static_cast<double>(sysconf(_SC_CLK_TCK)) / idle_s;
    std::printf(
        "  idle CPU over %d s (a heartbeat ping to every overlay in it): %.2f %% of a core (target <= 2 %%: "
        "%s)\n",
        idle_s, cpu, cpu <= 2 ? "met" : "missed");

    HttpClient officer(hub.port());
    officer.sign_in("boss", HubProcess::OWNER_PASSWORD);
    std::vector<std::shared_ptr<Client>> reporting(overlays.begin(), overlays.begin() + active);
    report_to_page(loop, reporting, officer, hub.port(), "one instance", 50);
    push_to_channel(reporting, officer, "one instance");
    for (auto &o : overlays) o->close();
    for (auto &o : warm) o->close();
  }

  std::printf(
      "two veskar-hub instances over one PostgreSQL 15 (overlays on the first, page and officer on the "
      "second)\n");
  std::string state = "/tmp/veskar-bench-pg-" + std::to_string(getpid());
  if (std::system((std::string(HUB_PG_CLUSTER_SCRIPT) + " start " + state + " >/dev/null").c_str()) != 0) {
    std::printf("  PostgreSQL could not start: skipped\n");
    return 1;
  }
  {
    std::ifstream in(state);
    std::string url;
    std::getline(in, url);
    setenv("HUB_TEST_POSTGRES_FILE", state.c_str(), 1);
    HubProcess::Options first({"--log-level", "warn"});
    first.database = fresh_postgres_database(url);
    HubProcess a(first);
    HubProcess::Options second({"--log-level", "warn"});
    second.database = first.database;
    second.init = false;
    HubProcess b(second);
    auto storage = Storage::open("", first.database);
    auto tokens = make_devices(*storage, active);
    Loop loop(2);
    std::atomic<int> synced{0};
    auto overlays = connect_overlays(loop, a.port(), tokens, 0, active, synced);
    wait_until([&] { return synced >= active; }, std::chrono::seconds(30));
    // The officer and the page use b while the overlays are on a, so each report and push has to
    // pass from one instance to the other.
    HttpClient officer(b.port());
    officer.sign_in("boss", HubProcess::OWNER_PASSWORD);
    report_to_page(loop, overlays, officer, b.port(), "two instances", 100);
    push_to_channel(overlays, officer, "two instances");
    for (auto &o : overlays) o->close();
  }
  // The block above has ended by now, so both hubs and the storage are gone before the database
  // under them stops.
  std::system((std::string(HUB_PG_CLUSTER_SCRIPT) + " stop " + state + " >/dev/null").c_str());
  return 0;
}
