// Scripted sessions for the sim: a timeline of steps, read from a small text file or built in (`raid`,
// `users:N`), and the player that applies them to a Sim at their times. Parsing is pure; play() runs on
// the calling thread and drives the Sim from there.
//
// Timeline file: one step per line, "<ms> <verb> <args>", ms counted from the start; '#' starts a comment.
//   channel <id> <name>            a channel (no event)
//   local <name> <channel> [hash]  the local user (no event)
//   user <name> <channel> [hash]   someone already on the server (no event)
//   connect | preconnect | disconnect | restart
//   join <name> <channel> [hash]   move <name> <channel>   leave <name>
//   talk <name> <passive|talking|whispering|shouting|muted|number>
//   selfmute <0|1>   selfdeaf <0|1>   localmute <name> <0|1>
//   plugin <off|on>                Mumble's switch: off stops the plugin and sends it nothing more,
//                                  on starts it again and replays nothing
//   wait                           nothing; marks the end of the timeline
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mumble_sim {

class Sim;

struct Step {
  int64_t ms = 0;
  std::string verb;
  std::vector<std::string> args;
};

struct Scenario {
  std::vector<Step> steps;  // in time order
  int64_t length_ms() const { return steps.empty() ? 0 : steps.back().ms; }
};

// nullopt on a malformed line, with "line N: reason" in *error.
std::optional<Scenario> parse_scenario(const std::string &text, std::string *error);
// "raid", "users:N", or the path of a timeline file.
std::optional<Scenario> load_scenario(const std::string &which, std::string *error);
Scenario raid_scenario();
Scenario users_scenario(int users);

// Applies one step now. A step naming an unknown user is skipped.
void apply_step(Sim &sim, const Step &step);
// Applies the steps at their times until the end or until `stop` is set, calling `applied` (if set)
// after each. With `loop`, the server is emptied and the timeline starts again.
void play(Sim &sim, const Scenario &scenario, bool loop, const std::atomic<bool> &stop,
          const std::function<void(const Step &)> &applied = {});

}  // namespace mumble_sim
