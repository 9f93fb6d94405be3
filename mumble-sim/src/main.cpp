// mumble-sim: Mumble's stand-in as a program. Loads a plugin, plays a scenario, optionally prints every
// snapshot a client on the state pipe receives, then shuts the plugin down and reports what it did wrong.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "mumble_sim/pipe_client.h"
#include "mumble_sim/scenario.h"
#include "mumble_sim/sim.h"
#include "veskar/thread_annotations.h"

namespace {

// Returns 2 so that main can pass it straight on. The same code stands for a bad scenario, an
// event log that cannot be opened and a plugin that will not load, while 1 means the plugin itself
// failed.
int usage() {
  std::fprintf(
      stderr,
      "usage: mumble-sim --plugin <path> [--scenario raid|users:N|<file>] [--loop] [--duration s]\n"
      "                  [--print-snapshots] [--event-log <file>] [--commands]\n"
      "--event-log appends \"<unix ms> <verb> <args>\" for every step applied and every\n"
      "requestLocalMute the plugin makes; --commands applies steps read from standard input, one per\n"
      "line without the time (\"talk Ann talking\"), after the timeline, until the input ends;\n"
      "the line \"snapshot\" logs what a client connecting then is sent.\n"
      "A timeline file holds one step per line, \"<ms> <verb> <args>\", ms from the start; verbs:\n"
      "  channel <id> <name> | local <name> <ch> [hash] | user <name> <ch> [hash]\n"
      "  connect | preconnect | disconnect | restart | wait\n"
      "  join <name> <ch> [hash] | move <name> <ch> | leave <name>\n"
      "  talk <name> passive|talking|whispering|shouting|muted\n"
      "  selfmute 0|1 | selfdeaf 0|1 | localmute <name> 0|1\n");
  return 2;
}

// Runs on its own thread until stop is set. The outer loop connects again after a lost or broken
// connection, the inner one keeps reading from the same client. Both waits are bounded to 200 ms,
// so stop is looked at several times a second and main's join does not hang on a silent pipe.
void print_snapshots(const std::atomic<bool> &stop) {
  using namespace std::chrono_literals;
  while (!stop) {
    auto client = mumble_sim::PipeClient::open_with_retry(mumble_sim::PipeName::state, 200ms);
    if (!client) continue;
    while (!stop) {
      std::string why;
      auto text = mumble_sim::read_snapshot(*client, 200ms, &why);
      if (!text) {
        // Compares with the exact word read_snapshot writes when no length message came, so the
        // two must change together. A quiet pipe keeps its connection. A timeout between length
        // and text has another reason and leads to a new connection, so a late text is not taken
        // for a length.
        if (why == "timeout") continue;
        break;
      }
      std::printf("%s\n", text->c_str());
      // Flushed per snapshot so that a program reading this output through a pipe gets it at once.
      std::fflush(stdout);
    }
  }
}

// Steps and mute requests with their wall-clock time, so a test can line them up with what it saw.
class EventLog {
 public:
  // Append mode keeps the lines of earlier runs. On failure file_ stays null and write does
  // nothing.
  bool open(const std::string &path) {
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
  }
  ~EventLog() {
    if (file_) std::fclose(file_);
  }
  void write(const std::string &what) {
    // With no --event-log the callers still call in; the lines are simply dropped here.
    if (!file_) return;
    // The time is taken before waiting for the lock, so it tells when the event was reported and
    // not when the file became free.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    veskar::MutexLock lock(mutex_);
    std::fprintf(file_, "%lld %s\n", static_cast<long long>(ms), what.c_str());
    std::fflush(file_);
  }
  // Joins verb and arguments with single spaces, so a step "talk Ann talking" is logged in the
  // form the --commands input accepts, after the time.
  void step(const mumble_sim::Step &s) {
    std::string line = s.verb;
    for (const auto &a : s.args) line += " " + a;
    write(line);
  }

 private:
  std::FILE *file_ = nullptr;
  veskar::Mutex mutex_;  // one line at a time from the loops that write
};

// What a client connecting now is told: one snapshot off the state pipe, into the log. The pipe has
// one client at a time, so this waits while another holds it.
void log_snapshot(EventLog &log) {
  using namespace std::chrono_literals;
  std::string line = "snapshot ";
  auto client = mumble_sim::PipeClient::open_with_retry(mumble_sim::PipeName::state, 5000ms);
  // This reason stands when no client could be opened; otherwise read_snapshot replaces it. The
  // logged line is then "snapshot none: no connection" or, for example, "snapshot none: timeout".
  std::string why = "no connection";
  auto text = client ? mumble_sim::read_snapshot(*client, 3000ms, &why) : std::nullopt;
  line += text ? *text : "none: " + why;
  log.write(line);
}

// Looks the name up in the host's model and copies it out. An id that is not there, such as 7
// after that user left, gives "#7", so the log line still says whom the request was about.
std::string user_name(mumble_sim::Sim &sim, mumble_userid_t id) {
  char unknown[24];
  std::snprintf(unknown, sizeof unknown, "#%u", static_cast<unsigned>(id));
  std::string name = unknown;
  sim.host().with_model([&](mumble_sim::ServerModel &m) {
    if (auto it = m.users.find(id); it != m.users.end()) name = it->second.name;
  });
  return name;
}

}  // namespace

int main(int argc, char **argv) {
  std::string plugin, scenario_name = "raid";
  std::string event_log_path;
  bool loop = false, snapshots = false, commands = false;
  // A negative value means no time limit. Zero or more starts the timer thread below.
  double duration = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last matches no branch and ends in usage().
    const bool has_value = i + 1 < argc;
    if (a == "--plugin" && has_value)
      plugin = argv[++i];
    else if (a == "--scenario" && has_value)
      scenario_name = argv[++i];
    else if (a == "--duration" && has_value)
      duration = std::atof(argv[++i]);
    else if (a == "--loop")
      loop = true;
    else if (a == "--print-snapshots")
      snapshots = true;
    else if (a == "--event-log" && has_value)
      event_log_path = argv[++i];
    else if (a == "--commands")
      commands = true;
    else
      return usage();
  }
  if (plugin.empty()) return usage();

  std::string error;
  // Scenario and event log are settled before the plugin is loaded, so a mistake in either ends
  // the run before any plugin code runs.
  auto scenario = mumble_sim::load_scenario(scenario_name, &error);
  if (!scenario) {
    std::fprintf(stderr, "mumble-sim: %s\n", error.c_str());
    return 2;
  }
  EventLog log;
  if (!event_log_path.empty() && !log.open(event_log_path)) {
    std::fprintf(stderr, "mumble-sim: cannot write %s\n", event_log_path.c_str());
    return 2;
  }
  auto sim = mumble_sim::Sim::load(plugin, &error);
  if (!sim) {
    std::fprintf(stderr, "mumble-sim: %s\n", error.c_str());
    return 2;
  }
  const mumble_string_t name = sim->exports().mumble_getName();
  std::fprintf(stderr, "mumble-sim: loaded %.*s from %s\n", static_cast<int>(name.size), name.data,
               plugin.c_str());
  // Set before init so that requests the plugin makes while starting are recorded too. The lambda
  // refers to log, which is declared ahead of sim and therefore outlives it.
  sim->host().set_mute_observer([&](const mumble_sim::MuteRequest &r, mumble_error_t code) {
    char what[256];
    // A name too long for the buffer is cut off, together with the two numbers after it.
    std::snprintf(what, sizeof what, "requestLocalMute %s %d %d", user_name(*sim, r.user).c_str(),
                  r.mute ? 1 : 0, static_cast<int>(code));
    std::fprintf(stderr, "mumble-sim: %s\n", what);
    log.write(what);
  });
  // No thread has been started yet, so returning here leaves nothing to join.
  if (const mumble_error_t rc = sim->init(); rc != MUMBLE_EC_OK) {
    std::fprintf(stderr, "mumble-sim: mumble_init returned %d\n", rc);
    return 1;
  }

  // Shared by the printer, the timer, play and the command loop. Both threads hold references to
  // locals of main, so they have to be joined before it returns.
  std::atomic<bool> stop{false};
  std::thread printer;
  if (snapshots) printer = std::thread([&] { print_snapshots(stop); });
  std::thread timer;
  if (duration >= 0) {
    timer = std::thread([&] {
      // A duration of 1.5 becomes 1500 ms. The wait is cut into 20 ms naps so that the thread also
      // ends soon when the command input sets stop first.
      const auto end =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(duration * 1000));
      while (!stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop = true;
    });
  }
  // Blocks until the timeline is over or stop is set. Its callback comes after a step was applied,
  // so timeline steps are stamped afterwards, unlike the commands below.
  mumble_sim::play(*sim, *scenario, loop, stop, [&](const mumble_sim::Step &s) { log.step(s); });
  if (commands) {
    // stop is looked at between lines, so an expired duration takes effect when the next line or
    // the end of the input arrives.
    for (std::string line; !stop && std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      if (line == "snapshot") {
        log_snapshot(log);
        continue;
      }
      // The parser wants a time first, so "talk Ann talking" is handed over as "0 talk Ann
      // talking" and goes through the same checks as a file. A line holding just a # comment gives
      // no steps.
      auto step = mumble_sim::parse_scenario("0 " + line, &error);
      if (!step) {
        std::fprintf(stderr, "mumble-sim: command \"%s\": %s\n", line.c_str(), error.c_str());
        continue;
      }
      for (const auto &st : step->steps) {
        log.step(st);  // stamped before it happens: a test measures from here
        mumble_sim::apply_step(*sim, st);
      }
    }
    stop = true;  // the input's end is the session's end
  }
  // Without --loop the timeline's end is the session's end unless a duration keeps it going.
  if (timer.joinable()) timer.join();
  // Without a duration or commands nothing else has set this, and the printer would never leave
  // its loop.
  stop = true;
  if (printer.joinable()) printer.join();

  const auto took = sim->shutdown();
  std::fprintf(stderr, "mumble-sim: mumble_shutdown took %lld ms\n", static_cast<long long>(took.count()));
  // Read after shutdown so that what the plugin did or left behind there counts towards the exit
  // code.
  auto faults = sim->host().faults();
  auto leaks = sim->host().leaks();
  for (const auto &f : faults) std::fprintf(stderr, "mumble-sim: fault: %s\n", f.c_str());
  for (const auto &l : leaks) std::fprintf(stderr, "mumble-sim: leak: %s\n", l.c_str());
  if (faults.empty() && leaks.empty()) std::fprintf(stderr, "mumble-sim: no fault, no leak\n");
  return faults.empty() && leaks.empty() ? 0 : 1;
}
