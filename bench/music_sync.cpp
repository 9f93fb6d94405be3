// Two overlays' music players on one shared timeline for five minutes (VESKAR_BENCH_MUSIC_SECONDS to
// change it): each follows it the way the music session does, once a second, and every 100 ms the bench
// reads both positions against the shared one. Prints the sync error's p50/p99/max for each player and
// between the two, and the CPU the two players cost. Real parts: GStreamer over the loopback track
// server into a PulseAudio null sink of the bench's own.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "../overlay/tests/music/audio_rig_posix.h"

using namespace veskar::overlay::music;
using namespace std::chrono_literals;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void print(const char *what, std::vector<std::int64_t> v) {
  if (v.empty()) {
    std::printf("  %-28s no samples\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  std::printf("  %-28s p50 %4lld ms  p99 %4lld ms  max %4lld ms  (%zu samples)\n", what,
              static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)),
              static_cast<long long>(v.back()), v.size());
}

}  // namespace

int main() {
  const char *env = std::getenv("VESKAR_BENCH_MUSIC_SECONDS");
  const int seconds = env ? std::max(10, std::atoi(env)) : 300;
  if (!veskar::testing::make_private_runtime_dir()) return 1;
  const std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "music-bench";
  rig::AudioRig audio;
  const bool up = audio.start(
      dir,
      [&](const std::string &tracks) {
        return rig::run("sox -n -r 44100 -c 1 '" + tracks + "/long.wav' synth " +
                        std::to_string(seconds + 30) + " sine 440 vol 0.3");
      },
      VESKAR_TRACK_SERVER);
  if (!up) {
    std::fprintf(stderr, "bench_music_sync: %s\n", audio.error().c_str());
    return 1;
  }
  std::string error;
  auto a = make_music_player(&error), b = make_music_player(&error);
  if (!a || !b) {
    std::fprintf(stderr, "bench_music_sync: %s\n", error.c_str());
    return 1;
  }
  const NowPlaying now{"long", audio.base_url() + "long.wav", rig::now_ms(), std::nullopt,
                       static_cast<std::int64_t>(seconds + 30) * 1000};
  PlayerState sa, sb;
  // Both settle in as a session would: the second joins 3 s later, mid-track, and each is checked once a
  // second from its start.
  for (int s = 0; s < 6; ++s) {
    rig::follow(*a, now, true, sa);
    if (s >= 3) rig::follow(*b, now, true, sb);
    std::this_thread::sleep_for(1s);
  }

  std::printf("Two players on one timeline for %d s (checked once a second, sampled every 100 ms)\n",
              seconds);
  std::vector<std::int64_t> err_a, err_b, between;
  const double cpu0 = cpu_seconds();
  const auto t0 = rig::Clock::now();
  int seeks = 0;
  for (int tick = 0; rig::Clock::now() - t0 < std::chrono::seconds(seconds); ++tick) {
    std::this_thread::sleep_for(100ms);
    const std::int64_t shared = now.position_at(rig::now_ms());
    const auto pa = a->position_ms(), pb = b->position_ms();
    if (pa) err_a.push_back(std::llabs(*pa - shared));
    if (pb) err_b.push_back(std::llabs(*pb - shared));
    if (pa && pb) between.push_back(std::llabs(*pa - *pb));
    if (tick % 10 == 9) {
      for (auto [p, st] : {std::pair{a.get(), &sa}, std::pair{b.get(), &sb}}) {
        st->playing = p->playing();
        st->position_ms = p->position_ms();
        if (next_step(now, true, *st, rig::now_ms()).action == Action::seek) ++seeks;
        rig::follow(*p, now, true, *st);
      }
    }
  }
  const double elapsed = std::chrono::duration<double>(rig::Clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  print("first vs the shared position", err_a);
  print("second vs the shared position", err_b);
  print("first vs second", between);
  std::printf("  corrections by seek: %d\n", seeks);
  std::printf("  CPU of the two players: %.2f %% of one core (%.2f %% each; target <= 2 %% each)\n",
              100 * cpu / elapsed, 50 * cpu / elapsed);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
