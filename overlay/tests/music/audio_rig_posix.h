// The audio rig of the music player's tests and benchmark on Linux: a PulseAudio server of their own
// with a null sink (whose monitor is recorded to measure what a player would hear), and a loopback track
// server that wants the device token and serves byte ranges, as the clan service does. Header-only; one
// owner thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playback_drive.h"
#include "veskar/test_support.h"

extern char **environ;

namespace veskar::overlay::music::rig {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr const char *SINK = "veskar_music_test";

// A program of the test with its standard input and output on pipes: closing its input ends the ones
// that wait for it; its output is read by the test.
struct Program {
  pid_t pid = -1;
  int in = -1, out = -1;

  explicit Program(const std::vector<std::string> &argv, const std::vector<std::string> &env_extra = {}) {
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

inline bool run(const std::string &command) {
  return std::system(command.c_str()) == 0;
}

class AudioRig {
 public:
  // Starts both servers below `dir`, whose "tracks" folder the track server serves (`make_tracks` fills
  // it first, given that folder). False, with the reason in error(), when a part did not come up.
  bool start(const std::filesystem::path &dir,
             const std::function<bool(const std::string &tracks)> &make_tracks,
             const std::string &track_server_script) {
    std::filesystem::create_directories(dir / "tracks");
    const std::string d = dir.string();
    if (!make_tracks(d + "/tracks")) return failed("the tracks could not be made");
    const std::string socket = d + "/pulse-native";
    pulse_ = std::make_unique<Program>(
        std::vector<std::string>{
            "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
            "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
            std::string("module-null-sink sink_name=") + SINK + " rate=48000 channels=2"},
        std::vector<std::string>{"HOME=" + d, "PULSE_RUNTIME_PATH=" + d + "/pulse-run"});
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    if (!testing::eventually([] { return run("pactl info >/dev/null 2>&1"); }, 15s))
      return failed("the PulseAudio server did not come up");
    // The first stream a fresh null sink plays stalls for about a second while the sink starts up; a
    // moment of silence takes that before anything is measured.
    if (!run("sox -n -r 48000 -c 2 -t wav - trim 0 1.0 2>/dev/null | paplay >/dev/null 2>&1"))
      return failed("the null sink could not be warmed up");
    server_ = std::make_unique<Program>(
        std::vector<std::string>{"python3", track_server_script, d + "/tracks", TOKEN});
    const std::string port = server_->read(6, 10s);
    const auto end = port.find('\n');
    if (end == std::string::npos) return failed("the track server did not say its port");
    base_url_ = "http://127.0.0.1:" + port.substr(0, end) + "/";
    return true;
  }

  const std::string &base_url() const { return base_url_; }
  const std::string &error() const { return error_; }

  // The level reaching the sink over `span`, in dBFS (-120 for silence, -200 when nothing was recorded).
  static double level_db(std::chrono::milliseconds span = 600ms) {
    Program rec({"parec", "-d", std::string(SINK) + ".monitor", "--raw", "--format=s16le", "--rate=48000",
                 "--channels=1", "--latency-msec=20"});
    rec.read(48000 * 2 / 5, 2s);  // the first 200 ms: the stream settling
    const std::size_t want = static_cast<std::size_t>(48000 * 2 * span.count() / 1000);
    const std::string pcm = rec.read(want, span + 2s);
    if (pcm.size() < want / 2) return -200;
    return s16le_level_db(pcm);
  }

 private:
  bool failed(const std::string &why) {
    error_ = why;
    return false;
  }
  std::unique_ptr<Program> pulse_, server_;
  std::string base_url_, error_;
};

// A rig for a whole test suite, in a folder of its own below the test's private runtime folder: started
// in SetUpTestSuite, ended (servers first, then the folder) when the suite deletes it.
class SuiteRig {
 public:
  // False, with the reason in error(), when a part did not come up.
  bool start(const char *folder, const std::function<bool(const std::string &tracks)> &make_tracks,
             const std::string &track_server_script) {
    if (!testing::make_private_runtime_dir()) return error_ = "no private runtime folder", false;
    dir_ = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / folder;
    if (rig_.start(dir_, make_tracks, track_server_script)) return true;
    error_ = rig_.error();
    return false;
  }
  ~SuiteRig() {
    rig_ = AudioRig{};
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path &dir() const { return dir_; }
  const std::string &base_url() const { return rig_.base_url(); }
  const std::string &error() const { return error_; }

 private:
  std::filesystem::path dir_;
  AudioRig rig_;
  std::string error_;
};

// Two 40 s tones at half scale (an RMS of -9 dBFS): "one.wav" at 440 Hz and "two.wav" at 660 Hz.
inline bool two_tones(const std::string &tracks) {
  return run("sox -n -r 48000 -c 2 '" + tracks + "/one.wav' synth 40 sine 440 vol 0.5") &&
         run("sox -n -r 48000 -c 2 '" + tracks + "/two.wav' synth 40 sine 660 vol 0.5");
}

}  // namespace veskar::overlay::music::rig
