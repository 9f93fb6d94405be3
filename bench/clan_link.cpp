// The clan link's cost and speed, with the real parts: a real veskar-hub on loopback (started here on
// Linux; under Wine the one hub_control.py serves, named by VESKAR_BENCH_HUB_STATE), the real plugin
// inside mumble-sim, and the application with its real link, linked through the whole device flow.
//   1. The CPU the link adds to the overlay's process, idle and while the player's channel changes every
//      second: the same process measured not linked, then linked, for VESKAR_BENCH_CLAN_SECONDS each
//      (30 by default). The sim and the plugin run in the process too; they cost the same in both runs.
//   2. A push's time from the officer's request on the hub's HTTP interface to the plugin's local-mute
//      request reaching Mumble (and the same for the lift), over VESKAR_BENCH_CLAN_PUSHES samples (120).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/application.h"
#include "core/clan/clan_link.h"
#include "sim_bench_support.h"
#include "veskar/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "support/hub_client.h"
#endif

using namespace veskar::overlay;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr auto WAIT = 20s;

int env_int(const char *name, int fallback, int least) {
  const char *v = std::getenv(name);
  return v ? std::max(least, std::atoi(v)) : fallback;
}

// What an officer does on the hub's page: confirm a PC's code, push, lift.
#ifdef _WIN32
// Through hub_control.py's stand-in for the page (one hop more than a browser would make: a few ms).
class HubSide {
 public:
  HubSide() {
    const char *state = std::getenv("VESKAR_BENCH_HUB_STATE");
    if (!state) {
      why_ = "VESKAR_BENCH_HUB_STATE names no hub (make bench starts one)";
      return;
    }
    std::ifstream in(state);
    in >> control_ >> hub_;
    if (hub_ == 0) why_ = std::string("no hub in ") + state + " (build the linux preset first)";
  }
  const std::string &why_not() const { return why_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(hub_); }
  bool confirm(const std::string &code) { return control("/confirm", "code=" + code).status == 200; }
  std::int64_t push_mute(const std::string &name, const std::string &hash) {
    const auto r = control("/push", "kind=mute&scope=clan&person_name=" + name + "&person_hash=" + hash);
    return r.status == 200 ? json::parse(r.body).value("id", std::int64_t{0}) : 0;
  }
  bool lift(std::int64_t id) { return control("/lift", "id=" + std::to_string(id)).status == 200; }

 private:
  clan::HttpResponse control(const std::string &path, const std::string &form) {
    std::promise<clan::HttpResponse> done;
    clan::HttpRequest r;
    r.method = clan::HttpRequest::Method::post_form;
    r.url = "http://127.0.0.1:" + std::to_string(control_) + path;
    r.form_body = form;
    transport_->request(r, [&](clan::HttpResponse a) { done.set_value(std::move(a)); });
    return done.get_future().get();
  }
  std::unique_ptr<clan::Transport> transport_ = clan::make_transport();
  int control_ = 0, hub_ = 0;
  std::string why_;
};
#else
class HubSide {
 public:
  HubSide() {
    try {
      hub_ = std::make_unique<veskar::hub::test::HubProcess>(
          veskar::hub::test::HubProcess::Options({"--device-interval", "1"}));
      boss_ = std::make_unique<veskar::hub::test::HttpClient>(hub_->port());
      if (boss_->sign_in("boss", veskar::hub::test::HubProcess::OWNER_PASSWORD) != 200)
        why_ = "the owner cannot sign in: " + hub_->log();
    } catch (const std::exception &e) {
      why_ = e.what();
    }
  }
  const std::string &why_not() const { return why_; }
  std::string base_url() const { return hub_->base_url(); }
  bool confirm(const std::string &code) { return boss_->post("/api/link", {{"code", code}}).status == 200; }
  std::int64_t push_mute(const std::string &name, const std::string &hash) {
    const auto r = boss_->post(
        "/api/pushes", {{"kind", "mute"}, {"scope", "clan"}, {"person_name", name}, {"person_hash", hash}});
    return r.status == 200 ? r.json().value("id", std::int64_t{0}) : 0;
  }
  bool lift(std::int64_t id) { return boss_->post("/api/pushes/lift", {{"id", id}}).status == 200; }

 private:
  std::unique_ptr<veskar::hub::test::HubProcess> hub_;
  std::unique_ptr<veskar::hub::test::HttpClient> boss_;
  std::string why_;
};
#endif

// The application as the program runs it, on a thread standing in for the interface thread; no debug
// log (as for users), its settings in a folder of its own.
class App {
 public:
  App(const std::filesystem::path &dir, bool with_link) : logger_(dir) {
    app_ = std::make_unique<Application>(dir, std::nullopt, logger_);
    // The token in a file of the bench's folder, never in the user's own store.
    if (with_link)
      app_->install_clan_link([dir](ClanServices services) {
        clan::ClanLinkOptions options;
        options.token_store = {dir / "tokens", false};
        return std::make_unique<clan::ClanLink>(std::move(services), clan::make_transport(), options);
      });
    ui_ = std::thread([this] { app_->run(frontend_); });
  }
  ~App() {
    app_->request_stop();
    ui_.join();
  }
  template <typename F>
  auto on_ui(F fn) -> decltype(fn()) {
    return call_on_ui(frontend_, std::move(fn));
  }
  ClanStatus clan_status() {
    return on_ui([&] { return app_->clan()->status(); });
  }
  Application &app() { return *app_; }

 private:
  Logger logger_;
  HeadlessFrontend frontend_;
  std::unique_ptr<Application> app_;
  std::thread ui_;
};

#ifdef _WIN32
// Wine counts a process's times in 10 ms ticks, too coarse for a figure of 0.1 % over 30 s. When the
// bench knows its host process (scripts/bench.sh's VESKAR_HOST_PID), the host's scheduler statistics of
// each of its threads give nanoseconds; elsewhere the system's own count serves.
double cpu_seconds() {
  using DosName = WCHAR *(CDECL *)(const char *);
  char pid[32]{};
  const auto dos_name = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")
                            ? reinterpret_cast<DosName>(reinterpret_cast<void *>(GetProcAddress(
                                  GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")))
                            : nullptr;
  if (!dos_name || !GetEnvironmentVariableA("VESKAR_HOST_PID", pid, sizeof pid))
    return sim_bench::process_cpu_seconds();
  const std::string tasks = std::string("/proc/") + pid + "/task";
  WCHAR *dir = dos_name(tasks.c_str());
  if (!dir) return sim_bench::process_cpu_seconds();
  const std::wstring pattern = std::wstring(dir) + L"\\*";
  HeapFree(GetProcessHeap(), 0, dir);
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return sim_bench::process_cpu_seconds();
  double total = 0;
  do {
    if (entry.cFileName[0] == L'.') continue;
    const std::string tid(entry.cFileName, entry.cFileName + wcslen(entry.cFileName));
    WCHAR *path = dos_name((tasks + "/" + tid + "/schedstat").c_str());
    if (!path) continue;
    std::ifstream in{std::filesystem::path(path)};  // the first field: nanoseconds on a CPU
    HeapFree(GetProcessHeap(), 0, path);
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) * 1e-9;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return total;
}
#else
double cpu_seconds() {
  return sim_bench::process_cpu_seconds();
}
#endif

// The share of one core the process used over `seconds`, the player moving between the two channels
// once a second when `moving`.
double cpu_share(mumble_sim::Sim &sim, mumble_userid_t me, int seconds, bool moving) {
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  for (int s = 0; s < seconds; ++s) {
    if (moving) sim.move(me, s % 2 ? 3 : 4);
    std::this_thread::sleep_until(t0 + std::chrono::seconds(s + 1));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return 100 * (cpu_seconds() - cpu0) / wall;
}

void print_times(const char *what, std::vector<double> v) {
  if (v.empty()) {
    std::printf("  %-34s no samples\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  std::printf("  %-34s p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms  (%zu samples)\n", what, at(0.5), at(0.99),
              v.back(), v.size());
}

}  // namespace

int main() {
  const int seconds = env_int("VESKAR_BENCH_CLAN_SECONDS", 30, 5);
  const int pushes = env_int("VESKAR_BENCH_CLAN_PUSHES", 120, 10);
  HubSide hub;
  if (!hub.why_not().empty()) {
    std::fprintf(stderr, "bench_clan_link: %s\n", hub.why_not().c_str());
    return 1;
  }
  auto sim = sim_bench::start_sim("bench_clan_link");
  if (!sim) return 1;
  sim->add_channel(3, "Lobby");
  sim->add_channel(4, "Raid");
  const mumble_userid_t me = sim->set_local_user("Me", 3, "3e3e");
  sim->connect();
  const mumble_userid_t ann = sim->join("Ann", 3, "a11e");
  for (int i = 0; i < 8; ++i) sim->join("Guest " + std::to_string(i), 3);

  const auto root = std::filesystem::temp_directory_path() /
                    ("veskar-bench-clan-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(root / "plain");
  std::filesystem::create_directories(root / "linked");

  std::printf(
      "The overlay's process with the plugin inside mumble-sim, 10 people in the channel, %d s each\n",
      seconds);
  double plain_idle = 0, plain_moving = 0;
  {
    App app(root / "plain", false);
    std::this_thread::sleep_for(3s);  // the reader connected and settled
    plain_idle = cpu_share(*sim, me, seconds, false);
    plain_moving = cpu_share(*sim, me, seconds, true);
  }

  App app(root / "linked", true);
  app.on_ui([&] {
    app.app().clan()->link(hub.base_url(), "Bench-PC");
    return 0;
  });
  ClanStatus s;
  if (!veskar::testing::eventually([&] { return !(s = app.clan_status()).user_code.empty(); }, WAIT) ||
      !hub.confirm(s.user_code) ||
      !veskar::testing::eventually(
          [&] {
            s = app.clan_status();
            return s.link == ClanStatus::Link::linked && s.connected;
          },
          WAIT)) {
    std::fprintf(stderr, "bench_clan_link: the overlay did not link (%s)\n", s.message.c_str());
    return 1;
  }
  std::this_thread::sleep_for(3s);  // the first presence sent, the link idle
  const double linked_idle = cpu_share(*sim, me, seconds, false);
  const double linked_moving = cpu_share(*sim, me, seconds, true);
  std::printf(
      "  idle:                    not linked %.3f %%, linked %.3f %% of one core: added %.3f %% "
      "(target <= 0.1 %%)\n",
      plain_idle, linked_idle, linked_idle - plain_idle);
  std::printf("  channel changing each s: not linked %.3f %%, linked %.3f %% of one core: added %.3f %%\n",
              plain_moving, linked_moving, linked_moving - plain_moving);

  // The plugin's mute requests as Mumble receives them, stamped on arrival.
  std::atomic<std::int64_t> muted_at{0}, unmuted_at{0};
  sim->host().set_mute_observer([&](const mumble_sim::MuteRequest &r, mumble_error_t) {
    if (r.user != ann) return;
    (r.mute ? muted_at : unmuted_at) = Clock::now().time_since_epoch().count();
  });
  auto wait_for = [&](std::atomic<std::int64_t> &stamp, Clock::time_point since) -> std::optional<double> {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      const std::int64_t at = stamp.load();
      if (at != 0)
        return std::chrono::duration<double, std::milli>(Clock::duration(at) - since.time_since_epoch())
            .count();
      std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
  };
  std::vector<double> to_mute, to_unmute;
  int lost = 0;
  for (int i = -3; i < pushes; ++i) {  // the first three warm the connections up and are not counted
    muted_at = 0;
    unmuted_at = 0;
    const auto t_push = Clock::now();
    const std::int64_t id = hub.push_mute("Ann", "a11e");
    const auto mute = id ? wait_for(muted_at, t_push) : std::nullopt;
    const auto t_lift = Clock::now();
    const bool lifted = id && hub.lift(id);
    const auto unmute = lifted ? wait_for(unmuted_at, t_lift) : std::nullopt;
    if (!mute || !unmute) ++lost;
    if (i >= 0 && mute) to_mute.push_back(*mute);
    if (i >= 0 && unmute) to_unmute.push_back(*unmute);
    std::this_thread::sleep_for(50ms);
  }
  sim->host().set_mute_observer({});
  std::printf("A push from the officer's request on the hub to the plugin's mute request in Mumble\n");
  print_times("mute push to mute", to_mute);
  print_times("lift to unmute", to_unmute);
  std::printf("  (target p99 <= 150 ms)%s\n",
              lost ? (" " + std::to_string(lost) + " push(es) or lift(s) never arrived").c_str() : "");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return lost ? 1 : 0;
}
