/*
 * Turns scenario text into a list of timed steps and plays that list against a Sim. load_scenario
 * picks the source, a built-in one or a file, and parse_scenario checks text line by line against
 * a table of verbs. play waits for each step's time and hands it to apply_step, which calls the
 * matching Sim method. Checking happens in the parser alone: apply_step trusts the argument counts
 * and numbers, so steps built in code must keep to the same shapes.
 */
#include "mumble_sim/scenario.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "mumble_sim/sim.h"

namespace mumble_sim {

namespace {

// The counts leave out the time and the verb: "join Jo 2" has two arguments, and a hash makes
// three.
struct VerbShape {
  const char *verb;
  size_t min_args;
  size_t max_args;
};

// A new verb needs a row here and a branch in apply_step. With the row alone it parses and then
// does nothing, which is how "wait" works: its time just keeps the timeline going.
constexpr VerbShape VERBS[] = {
    {"channel", 2, 2},    {"local", 2, 3},      {"user", 2, 3},    {"connect", 0, 0},
    {"preconnect", 0, 0}, {"disconnect", 0, 0}, {"restart", 0, 0}, {"join", 2, 3},
    {"move", 2, 2},       {"leave", 1, 1},      {"talk", 2, 2},    {"selfmute", 1, 1},
    {"selfdeaf", 1, 1},   {"localmute", 2, 2},  {"wait", 0, 0},    {"plugin", 1, 1},
};

// Accepts the text only if all of it is a number: for "12x" stoll stops after 2 of 3 characters,
// so the result is empty. The catch covers text without digits and values out of range. A minus
// sign is allowed, so callers check the range themselves.
std::optional<int64_t> to_number(const std::string &s) {
  if (s.empty()) return std::nullopt;
  size_t used = 0;
  try {
    const long long v = std::stoll(s, &used);
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<mumble_talking_state_t> talking_state(const std::string &s) {
  static const std::pair<const char *, mumble_talking_state_t> names[] = {
      {"passive", MUMBLE_TS_PASSIVE},       {"talking", MUMBLE_TS_TALKING},
      {"whispering", MUMBLE_TS_WHISPERING}, {"shouting", MUMBLE_TS_SHOUTING},
      {"muted", MUMBLE_TS_TALKING_MUTED},
  };
  for (const auto &[name, state] : names)
    if (s == name) return state;
  // A plain number is passed on as the state, even one without a name here, so a scenario can send
  // the plugin values outside the usual set.
  if (auto n = to_number(s)) return static_cast<mumble_talking_state_t>(*n);
  return std::nullopt;
}

void add(Scenario &s, int64_t ms, std::string verb, std::vector<std::string> args = {}) {
  s.steps.push_back(Step{ms, std::move(verb), std::move(args)});
}

}  // namespace

// Expects a step that would pass parse_scenario, since arguments are indexed and numbers
// dereferenced unchecked. A name that is not on the server makes move, leave, talk and localmute
// do nothing.
void apply_step(Sim &sim, const Step &step) {
  const auto &a = step.args;
  const auto user = [&](const std::string &name) { return sim.find_user(name); };
  const auto channel = [](const std::string &s) { return static_cast<mumble_channelid_t>(*to_number(s)); };
  const std::string hash = a.size() > 2 ? a[2] : "";
  const std::string &v = step.verb;
  if (v == "channel")
    sim.add_channel(channel(a[0]), a[1]);
  else if (v == "local")
    sim.set_local_user(a[0], channel(a[1]), hash);
  else if (v == "user")
    sim.add_user(a[0], channel(a[1]), hash);
  else if (v == "connect")
    sim.connect();
  else if (v == "preconnect")
    sim.preconnect();
  else if (v == "disconnect")
    sim.disconnect();
  else if (v == "restart")
    sim.restart();
  else if (v == "join")
    sim.join(a[0], channel(a[1]), hash);
  else if (v == "move") {
    if (auto u = user(a[0])) sim.move(*u, channel(a[1]));
  } else if (v == "leave") {
    if (auto u = user(a[0])) sim.leave(*u);
  } else if (v == "talk") {
    if (auto u = user(a[0])) sim.talk(*u, *talking_state(a[1]));
  } else if (v == "selfmute")
    sim.set_self_mute(a[0] != "0");
  else if (v == "selfdeaf")
    sim.set_self_deaf(a[0] != "0");
  else if (v == "localmute") {
    // Whatever is not exactly "0" switches the mute on; selfmute and selfdeaf read their argument
    // the same way.
    if (auto u = user(a[0])) sim.set_local_mute(*u, a[1] != "0");
  } else if (v == "plugin") {
    // The running() checks make a repeated "off" or "on" harmless, so the plugin is not shut down
    // or initialised twice in a row.
    if (a[0] == "off" && sim.running()) sim.switch_off();
    if (a[0] == "on" && !sim.running()) sim.switch_on();
  }
}

// Stops at the first bad line and returns nothing, with the line number counted from 1 in the
// error. Empty text is valid and gives a scenario without steps.
std::optional<Scenario> parse_scenario(const std::string &text, std::string *error) {
  Scenario s;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Cuts from the first # anywhere in the line, so names cannot contain one.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    // Splits at any white space, which also swallows the carriage return of a Windows text file.
    // Names therefore cannot hold spaces.
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const auto fail = [&](const std::string &why) -> std::optional<Scenario> {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    const auto ms = to_number(w[0]);
    if (!ms || *ms < 0) return fail("a step starts with its time in ms");
    if (w.size() < 2) return fail("missing verb");
    const auto shape =
        std::find_if(std::begin(VERBS), std::end(VERBS), [&](const VerbShape &v) { return w[1] == v.verb; });
    if (shape == std::end(VERBS)) return fail("unknown verb " + w[1]);
    std::vector<std::string> args(w.begin() + 2, w.end());
    if (args.size() < shape->min_args || args.size() > shape->max_args)
      return fail("wrong arguments for " + w[1]);
    const std::string &v = w[1];
    // Runs after the argument count check, which makes args[0] and args[1] valid here. These tests
    // are what lets apply_step dereference its numbers.
    if ((v == "channel" && !to_number(args[0])) ||
        ((v == "local" || v == "user" || v == "join" || v == "move") && !to_number(args[1])))
      return fail("channel ids are numbers");
    if (v == "talk" && !talking_state(args[1])) return fail("unknown talking state " + args[1]);
    if (v == "plugin" && args[0] != "off" && args[0] != "on") return fail("plugin is switched off or on");
    // Equal times are fine and keep their order in the text. play walks the list once from front
    // to back and relies on this.
    if (!s.steps.empty() && *ms < s.steps.back().ms) return fail("steps go forward in time");
    add(s, *ms, v, std::move(args));
  }
  return s;
}

// The built-in names win over files: a file called "raid" has to be given with a path such as
// "./raid".
std::optional<Scenario> load_scenario(const std::string &which, std::string *error) {
  if (which == "raid") return raid_scenario();
  // A prefix test: "users:250" leaves "250" for the number.
  if (which.rfind("users:", 0) == 0) {
    const auto n = to_number(which.substr(6));
    if (!n || *n < 1 || *n > 100000) {
      if (error) *error = "users:N needs N from 1 to 100000";
      return std::nullopt;
    }
    return users_scenario(static_cast<int>(*n));
  }
  std::ifstream file(which, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot read scenario file " + which;
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  return parse_scenario(text.str(), error);
}

Scenario raid_scenario() {
  // A raid evening: twelve in the raid channel coming and going, talking over each other, one whisper
  // and one shout, a self-mute, a deafen and a local mute; talk in the lobby and a dungeon beside it.
  const char *text = R"(
0 channel 0 Root
0 channel 1 Lobby
0 channel 2 Raid
0 channel 3 Dungeon
0 channel 4 AFK
0 local Me 2 5f1d0c0ffee0000000000000000000000000001
0 user Ann 2 a11ce0000000000000000000000000000000002
0 user Bo 2 b0b000000000000000000000000000000000003
0 user Cid 2 c1d000000000000000000000000000000000004
0 user Dee 2 dee000000000000000000000000000000000005
0 user Eli 2 e11000000000000000000000000000000000006
0 user Fay 1 fa9000000000000000000000000000000000007
0 user Gus 1 9a5000000000000000000000000000000000008
0 user Hal 3 4a1000000000000000000000000000000000009
0 user Ivy 3 1f9000000000000000000000000000000000010
0 connect
500 talk Ann talking
1200 talk Fay talking
1500 talk Ann passive
2000 join Jo 2 70000000000000000000000000000000000000011
2300 talk Fay passive
2500 talk Bo whispering
3000 talk Bo passive
3200 talk Cid shouting
3600 talk Hal talking
3900 talk Cid passive
4000 selfmute 1
4200 talk Hal passive
4500 localmute Dee 1
5000 join Kim 2 4100000000000000000000000000000000000012
5200 talk Dee talking
5800 talk Dee passive
6000 move Eli 3
6500 selfdeaf 1
7000 talk Kim talking
7400 talk Ivy talking
7500 leave Jo
7900 talk Kim passive
8000 selfdeaf 0
8100 selfmute 0
8300 talk Ivy passive
8500 join Lou 2 1000000000000000000000000000000000000013
8800 join Max 2 3a0000000000000000000000000000000000014
9000 move Eli 2
9300 talk Lou talking
9600 talk Max shouting
9900 talk Lou passive
10100 talk Max passive
10300 join Ned 2 ed0000000000000000000000000000000000015
10600 join Ola 2 01a0000000000000000000000000000000000016
10900 localmute Dee 0
11000 talk Gus talking
11200 talk Ann talking
11500 talk Ned whispering
11900 talk Ann passive
12100 talk Ned passive
12400 talk Gus passive
12600 move Cid 4
13000 talk Ola talking
13400 talk Eli talking
13700 talk Ola passive
14000 talk Eli passive
14300 move Cid 2
15000 wait
)";
  // Dereferenced without a check, so an edit to the text above must still parse.
  return *parse_scenario(text, nullptr);
}

// The local user is part of the count: 100 gives "Me" and User1 to User99.
Scenario users_scenario(int users) {
  // Channel 1 holds the local user and every tenth user; the rest spread over eight more channels.
  Scenario s;
  add(s, 0, "channel", {"0", "Root"});
  for (int c = 1; c <= 9; ++c) add(s, 0, "channel", {std::to_string(c), "Channel " + std::to_string(c)});
  add(s, 0, "local", {"Me", "1", "00000000000000000000000000000000000000"});
  for (int i = 1; i < users; ++i) {
    // User 10 goes to channel 1; user 11 to 2 + 11 % 8 = 5. The second form stays within 2 to 9.
    const int channel = i % 10 == 0 ? 1 : 2 + i % 8;
    char hash[41];
    // The unsigned product wraps at 32 bits, and since the factor is odd, different i give
    // different hashes. 40 digits and the terminator fill the buffer exactly.
    std::snprintf(hash, sizeof(hash), "%040x", i * 2654435761u);
    add(s, 0, "user", {"User" + std::to_string(i), std::to_string(channel), hash});
  }
  add(s, 0, "connect");
  // Someone starts or stops talking every 100 ms for ten seconds.
  for (int t = 1; t <= 100 && users > 1; ++t) {
    // Spreads the changes over the users without random numbers, so each run is the same. With 11
    // users, t = 1 gives 1 + 7919 % 10 = 10, thus User10. The users > 1 condition above keeps the
    // divisor from being zero.
    const int who = 1 + (t * 7919) % (users - 1);
    add(s, t * 100, "talk", {"User" + std::to_string(who), t % 2 ? "talking" : "passive"});
  }
  add(s, 10000, "wait");
  return s;
}

// Applies the steps on the calling thread, at least one pass unless stop is set. Due times count
// from the start of the pass, so a slow step does not push back the later ones; they follow at
// once until the timeline has caught up.
void play(Sim &sim, const Scenario &scenario, bool loop, const std::atomic<bool> &stop,
          const std::function<void(const Step &)> &applied) {
  do {
    const auto start = std::chrono::steady_clock::now();
    for (const Step &step : scenario.steps) {
      const auto due = start + std::chrono::milliseconds(step.ms);
      // Sleeps at most 20 ms at a time so that stop is noticed during long gaps.
      while (!stop && std::chrono::steady_clock::now() < due)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
      if (stop) return;
      apply_step(sim, step);
      if (applied) applied(step);
    }
    if (loop && !stop) {
      // The next pass adds its channels and users again, so the server is emptied first; otherwise
      // the names would pile up twice. Disconnecting comes first so that the plugin sees the
      // session end.
      sim.disconnect();
      sim.clear_server();
    }
  } while (loop && !stop);
}

}  // namespace mumble_sim
