// The Linux music player against real parts: GStreamer fetching a track over HTTP from a loopback
// server that wants the device token and serves byte ranges, playing into a PulseAudio server of the
// test's own with a null sink, whose monitor the test records to measure what a player would hear.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "overlay/core/music/music_player.h"
#include "overlay/core/music/music_volume.h"
#include "overlay/core/music/track_sync.h"
#include "veskar/test_support.h"

extern char **environ;

namespace veskar::overlay::music {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char *TOKEN = "device-token-of-the-test";
constexpr const char *SINK = "veskar_music_test";

// A program of the test with its standard input and output on pipes: closing its input ends the ones
// that wait for it; its output is read by the test.
struct Program {
  pid_t pid = -1;
  int in = -1, out = -1;

  Program(const std::vector<std::string> &argv, const std::vector<std::string> &env_extra = {}) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text(env_extra);
    for (char **e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(to[0]);
    close(from[1]);
    in = to[1];
    out = from[0];
  }
  ~Program() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  // Up to `n` bytes of its output, waiting at most `limit`.
  std::string read(std::size_t n, std::chrono::milliseconds limit) {
    std::string got;
    const auto until = Clock::now() + limit;
    while (got.size() < n && Clock::now() < until) {
      pollfd p{out, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
      char buf[65536];
      const ssize_t r = ::read(out, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
};

bool run(const std::string &command) {
  return std::system(command.c_str()) == 0;
}

// One PulseAudio server with a null sink, and the track server, for the whole suite.
class MusicPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::make_private_runtime_dir());
    dir_ = new fs::path(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "music");
    fs::create_directories(*dir_ / "tracks");
    const std::string d = dir_->string();
    // A 40 s tone at half scale (an RMS of -9 dBFS) and a file that is no audio at all.
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 '" + d + "/tracks/tone.wav' synth 40 sine 440 vol 0.5"));
    ASSERT_TRUE(run("printf 'not audio at all\\n' > '" + d + "/tracks/notes.wav'"));

    const std::string socket = d + "/pulse-native";
    pulse_ = new Program({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
                          "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                          std::string("module-null-sink sink_name=") + SINK + " rate=48000 channels=2"},
                         {"HOME=" + d, "PULSE_RUNTIME_PATH=" + d + "/pulse-run"});
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    ASSERT_TRUE(testing::eventually([] { return run("pactl info >/dev/null 2>&1"); }, 15s))
        << "the test's PulseAudio server did not come up";

    // The first stream a fresh null sink plays stalls for about a second while the sink starts up; a
    // moment of silence takes that before any test measures.
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 -t wav - trim 0 1.0 2>/dev/null | paplay >/dev/null 2>&1"));
    server_ = new Program({"python3", TRACK_SERVER, d + "/tracks", TOKEN});
    const std::string port = server_->read(6, 10s);
    const auto end = port.find('\n');
    ASSERT_NE(end, std::string::npos) << "the track server did not say its port";
    base_url_ = new std::string("http://127.0.0.1:" + port.substr(0, end) + "/");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pulse_;
    delete base_url_;
    std::error_code ec;
    if (dir_) fs::remove_all(*dir_, ec);
    delete dir_;
  }

  static std::unique_ptr<MusicPlayer> player() {
    std::string error;
    auto p = make_music_player(&error);
    EXPECT_TRUE(p) << error;
    return p;
  }

  // The level reaching the sink over `span`, in dBFS (-120 for silence).
  static double level_db(std::chrono::milliseconds span = 600ms) {
    Program rec({"parec", "-d", std::string(SINK) + ".monitor", "--raw", "--format=s16le", "--rate=48000",
                 "--channels=1", "--latency-msec=20"});
    rec.read(48000 * 2 / 5, 2s);  // the first 200 ms: the stream settling
    const std::size_t want = static_cast<std::size_t>(48000 * 2 * span.count() / 1000);
    const std::string pcm = rec.read(want, span + 2s);
    if (pcm.size() < want / 2) return -200;  // nothing recorded: the test's setup failed
    double sum = 0;
    const std::size_t n = pcm.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
      const auto s = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                               static_cast<unsigned char>(pcm[2 * i + 1]) << 8);
      sum += static_cast<double>(s) * s;
    }
    const double rms = std::sqrt(sum / n) / 32768.0;
    return rms > 1e-6 ? 20 * std::log10(rms) : -120;
  }

  static inline fs::path *dir_ = nullptr;
  static inline Program *pulse_ = nullptr;
  static inline Program *server_ = nullptr;
  static inline std::string *base_url_ = nullptr;
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Drives a player the way the music session does: the next step for the shared timeline, applied.
void follow(MusicPlayer &p, const NowPlaying &now, bool in_channel, PlayerState &state) {
  state.playing = p.playing();
  state.position_ms = p.position_ms();
  const Step step = next_step(now, in_channel, state, now_ms());
  switch (step.action) {
    case Action::none:
      break;
    case Action::load:
      p.load(now.url, TOKEN, step.position_ms, step.play);
      state.track_id = now.track_id;
      break;
    case Action::seek:
      p.seek(step.position_ms);
      break;
    case Action::pause:
      p.pause();
      break;
    case Action::resume:
      p.resume(step.position_ms);
      break;
    case Action::stop:
      p.stop();
      state.track_id.clear();
      break;
  }
}

TEST_F(MusicPlayback, StartsAtTheSharedPositionAndALateJoinerPlaysInStep) {
  // The track started 12 s ago on the shared clock (here the local one: the clock estimate has its own test).
  NowPlaying now{"t1", *base_url_ + "tone.wav", now_ms() - 12000, std::nullopt, 40000};
  auto first = player();
  auto second = player();
  ASSERT_TRUE(first && second);
  PlayerState a, b;
  follow(*first, now, true, a);
  ASSERT_TRUE(testing::eventually([&] { return first->playing() && first->position_ms(); }, 15s)) << first->error();
  std::this_thread::sleep_for(1500ms);
  follow(*second, now, true, b);  // joins the channel mid-track
  ASSERT_TRUE(testing::eventually([&] { return second->playing() && second->position_ms(); }, 15s))
      << second->error();
  // Once settled (the session checks about once a second), both sit on the shared position.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(1000ms);
    follow(*first, now, true, a);
    follow(*second, now, true, b);
  }
  std::this_thread::sleep_for(800ms);
  const std::int64_t shared = now.position_at(now_ms());
  const auto pa = first->position_ms(), pb = second->position_ms();
  ASSERT_TRUE(pa && pb);
  EXPECT_GT(shared, 16000);
  EXPECT_LE(std::llabs(*pa - shared), 150) << "first " << *pa << " shared " << shared;
  EXPECT_LE(std::llabs(*pb - shared), 150) << "second " << *pb << " shared " << shared;
  EXPECT_LE(std::llabs(*pa - *pb), 150);
}

TEST_F(MusicPlayback, VolumeMuteAndLeavingTheChannelChangeWhatIsHeard) {
  NowPlaying now{"t1", *base_url_ + "tone.wav", now_ms(), std::nullopt, 40000};
  auto p = player();
  ASSERT_TRUE(p);
  PlayerState st;
  MusicVolume volume;
  volume.set(100);
  p->set_gain(gain_of(volume.volume));
  follow(*p, now, true, st);
  ASSERT_TRUE(testing::eventually([&] { return p->playing() && p->position_ms(); }, 15s)) << p->error();

  const double full = level_db();
  EXPECT_NEAR(full, -9.0, 1.5) << "the tone's own level at 100";
  volume.set(50);
  p->set_gain(gain_of(volume.volume));
  const double half = level_db();
  EXPECT_NEAR(half - full, 20 * std::log10(gain_of(50)), 1.5) << "50 plays about 18 dB below 100";

  volume.toggle_mute();
  p->set_gain(gain_of(volume.volume));
  EXPECT_LT(level_db(), -70) << "muted";
  volume.toggle_mute();
  EXPECT_EQ(volume.volume, 50) << "un-mute returns to the level before";
  p->set_gain(gain_of(volume.volume));
  EXPECT_NEAR(level_db(), half, 1.0);

  follow(*p, now, false, st);  // the player left the channel
  ASSERT_TRUE(testing::eventually([&] { return !p->playing(); }, 5s));
  EXPECT_LT(level_db(), -70) << "nothing plays outside the channel";
}

TEST_F(MusicPlayback, PauseHoldsThePositionAndResumeGoesOnFromTheSharedOne) {
  NowPlaying now{"t1", *base_url_ + "tone.wav", now_ms() - 5000, std::nullopt, 40000};
  auto p = player();
  ASSERT_TRUE(p);
  PlayerState st;
  follow(*p, now, true, st);
  ASSERT_TRUE(testing::eventually([&] { return p->playing() && p->position_ms(); }, 15s)) << p->error();
  // An officer pauses at the current shared position.
  now.paused_at_ms = now.position_at(now_ms());
  follow(*p, now, true, st);
  ASSERT_TRUE(testing::eventually([&] { return !p->playing(); }, 5s));
  std::this_thread::sleep_for(1000ms);
  const auto held = p->position_ms();
  ASSERT_TRUE(held);
  EXPECT_LE(std::llabs(*held - *now.paused_at_ms), 300);
  EXPECT_LT(level_db(), -70) << "paused";
  // ...and plays on: the hub restarts the timeline from the held position.
  now.started_at_hub_ms = now_ms() - *now.paused_at_ms;
  now.paused_at_ms.reset();
  follow(*p, now, true, st);
  ASSERT_TRUE(testing::eventually([&] { return p->playing(); }, 10s));
  for (int i = 0; i < 3; ++i) {  // the session's checks, about once a second
    std::this_thread::sleep_for(1000ms);
    follow(*p, now, true, st);
  }
  std::this_thread::sleep_for(800ms);
  const auto pos = p->position_ms();
  ASSERT_TRUE(pos);
  EXPECT_LE(std::llabs(*pos - now.position_at(now_ms())), 250);
}

TEST_F(MusicPlayback, ATrackThatCannotBePlayedIsReportedAndNothingPlays) {
  struct Case {
    const char *what;
    std::string url;
    std::string token;
  };
  const Case cases[] = {
      {"no token", *base_url_ + "tone.wav", ""},
      {"a file that is not audio", *base_url_ + "notes.wav", TOKEN},
      {"a track the hub does not have", *base_url_ + "gone.wav", TOKEN},
  };
  for (const Case &c : cases) {
    auto p = player();
    ASSERT_TRUE(p);
    p->load(c.url, c.token, 0, true);
    EXPECT_TRUE(testing::eventually([&] { return !p->error().empty(); }, 15s)) << c.what;
    EXPECT_FALSE(p->playing()) << c.what;
    EXPECT_FALSE(p->position_ms()) << c.what;
  }
}

}  // namespace
}  // namespace veskar::overlay::music
