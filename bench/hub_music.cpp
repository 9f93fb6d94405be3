// bench_hub_music: one channel's track served by one veskar-hub (SQLite, loopback) to 500 overlays at
// once, as when a new track starts in a full channel: each client fetches the whole file with the
// device token, in 64 KiB ranges as media players do. Prints the time until the last client has the
// whole track, the hub's CPU for it and its memory before and at the peak. Prints figures; not a test.
#include <unistd.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "hub_bench_proc.h"
#include "support/hub_client.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace veskar::hub::test;

namespace {

using hub_bench::cpu_ticks;
using hub_bench::rss_kb;

// One overlay's player: range requests one after another on one kept-alive connection.
class Fetcher : public std::enable_shared_from_this<Fetcher> {
 public:
  // Must be created with make_shared, as start() calls shared_from_this(). The counters belong to
  // the caller and must outlive the handlers. The strand keeps the stream's timer and its socket
  // operations from running on two io threads at once.
  Fetcher(asio::io_context &io, unsigned short port, std::string target, std::string auth, int64_t size,
          std::atomic<int> &done, std::atomic<int> &failed)
      : stream_(asio::make_strand(io)),
        port_(port),
        target_(std::move(target)),
        auth_(std::move(auth)),
        size_(size),
        done_(done),
        failed_(failed) {}

  void start() {
    stream_.expires_after(std::chrono::seconds(60));
    // The handler's copy of self keeps the object alive: main() drops its own pointer as soon as
    // start() returns, and the object goes when a handler ends without starting another operation.
    stream_.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_),
                          [self = shared_from_this()](beast::error_code ec) {
                            if (ec) return self->fail();
                            self->stream_.socket().set_option(tcp::no_delay(true), ec);
                            self->next();
                          });
  }

 private:
  // Asks for the next piece, and is called again from the read handler until got_ reaches size_.
  // Ranges include both ends, hence the - 1: for a size of 100000 the requests are bytes=0-65535
  // and then bytes=65536-99999. A chain that runs to its end adds one to done_ or to failed_, not
  // both.
  void next() {
    if (got_ >= size_) {
      ++done_;
      return;
    }
    req_ = {http::verb::get, target_, 11};
    req_.set(http::field::host, "127.0.0.1");
    req_.set(http::field::authorization, auth_);
    req_.set(http::field::range,
             "bytes=" + std::to_string(got_) + "-" + std::to_string(std::min(size_, got_ + PIECE) - 1));
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail();
      // A parser serves one message, so each answer gets a new one. The limit admits a full piece
      // of 65536 bytes but not the whole track, so an answer that ignores the range counts as a
      // failure.
      self->res_.emplace();
      self->res_->body_limit(PIECE + 1);
      http::async_read(self->stream_, self->buffer_, *self->res_, [self](beast::error_code ec2, std::size_t) {
        if (ec2 || self->res_->get().result_int() != 206) return self->fail();
        // Advances by what arrived rather than by PIECE, so a shorter answer is followed by a
        // request for the rest.
        self->got_ += static_cast<int64_t>(self->res_->get().body().size());
        self->next();
      });
    });
  }
  void fail() { ++failed_; }

  static constexpr int64_t PIECE = 64 * 1024;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> req_;
  std::optional<http::response_parser<http::string_body>> res_;
  unsigned short port_;
  std::string target_, auth_;
  int64_t size_, got_ = 0;
  std::atomic<int> &done_, &failed_;
};

}  // namespace

int main() {
  const int clients =
      std::getenv("VESKAR_BENCH_LISTENERS") ? std::atoi(std::getenv("VESKAR_BENCH_LISTENERS")) : 500;
  char dir[] = "/tmp/bench-hub-music-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string track = std::string(dir) + "/track.wav";
  // About 5 MB: 30 s of stereo 16-bit at 44.1 kHz, made here.
  if (std::system(("sox -n -r 44100 -c 2 -b 16 " + track + " synth 30 sine 440").c_str()) != 0) return 1;
  std::ifstream in(track, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  HubProcess hub;
  HttpClient web(hub.port());
  if (web.sign_in("boss", HubProcess::OWNER_PASSWORD) != 200) return 1;
  const std::string token = link_pc(web, hub.port(), "Bench");
  auto added = web.request("POST", "/api/music/upload?channel=Raid&name=track.wav", bytes,
                           {{"Content-Type", "audio/wav"}, {"X-CSRF-Token", web.csrf()}});
  if (added.status != 200) {
    std::fprintf(stderr, "upload refused: %s\n", added.body.c_str());
    return 1;
  }
  const std::string url = added.json()["track"]["url"];
  const std::string target = url.substr(url.find("/api/"));

  std::printf("veskar-hub on loopback, SQLite, 2 network threads: one %.1f MB track to %d overlays at once\n",
              static_cast<double>(bytes.size()) / 1e6, clients);
  // Taken after the upload, so the figures cover the downloads without the cost of storing the
  // track.
  const long rss_before = rss_kb(hub.pid()), cpu_before = cpu_ticks(hub.pid());
  asio::io_context io;
  std::atomic<int> done{0}, failed{0};
  const auto started = Clock::now();
  // This only queues the connects. The threads start afterwards because io.run() returns at once
  // when the context has no work, and no work guard holds it here.
  for (int i = 0; i < clients; ++i)
    std::make_shared<Fetcher>(io, hub.port(), target, "Bearer " + token, static_cast<int64_t>(bytes.size()),
                              done, failed)
        ->start();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  long rss_peak = rss_before;
  // Samples the memory about every 20 ms, which also sets how finely the end time is known. Failed
  // clients count as finished, and 120 s bounds the wait if some do neither.
  while (done + failed < clients && Clock::now() - started < std::chrono::seconds(120)) {
    rss_peak = std::max(rss_peak, rss_kb(hub.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // The difference is in clock ticks: at 100 ticks a second, 250 of them are 2.5 s.
  const double cpu_s =
      static_cast<double>(cpu_ticks(hub.pid()) - cpu_before) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // Makes run() return even with transfers still pending, so the joins do not wait for them after
  // the 120 s limit.
  io.stop();
  for (auto &t : threads) t.join();
  const double total_mb = static_cast<double>(bytes.size()) * done / 1e6;
  std::printf("  served: %d of %d complete (%d failed) in %.2f s, %.0f MB/s\n", done.load(), clients,
              failed.load(), seconds, total_mb / seconds);
  std::printf("  hub CPU: %.2f s (%.0f %% of a core over the run), %.2f ms per MB served\n", cpu_s,
              100 * cpu_s / seconds, 1000 * cpu_s / std::max(1.0, total_mb));
  std::printf("  hub memory: %ld MB before, %ld MB at the peak (%.1f KB per listener)\n", rss_before / 1024,
              rss_peak / 1024, static_cast<double>(rss_peak - rss_before) / clients);
  std::system(("rm -rf " + std::string(dir)).c_str());
  return failed ? 1 : 0;
}
