// The command pipe's message grammar ("mute <user> <value>", "vol <user> <step>") and the commands'
// effects on PluginState. Called on the command worker (and by the fuzzer); the mute command calls
// Mumble with no lock held, then takes state_mutex; the volume command looks the user up under
// state_mutex, then updates under gain_mutex, never holding both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "plugin_state.h"

namespace veskar::plugin {

// The read buffer: one message of at most 127 bytes plus the terminating zero.
inline constexpr size_t COMMAND_BUFFER_SIZE = 128;
inline constexpr size_t MAX_COMMAND_BYTES = COMMAND_BUFFER_SIZE - 1;

struct Command {
  char word[8] = {};  // at most 7 bytes, zero-terminated
  uint32_t user = 0;
  int32_t value = 0;
};

// Parses a zero-terminated message with the formatted-input rules of "%7s %u %d": a word cut after 7
// bytes, an unsigned user id that may carry a sign, a signed value; anything after is ignored. Nullopt
// when fewer than three fields convert.
std::optional<Command> parse_command(const char *message);

// The gain factor of a volume step: 2^(step / 6) in single precision, the step clamped to [-30, 30].
float gain_factor(int32_t step);

// Acts on one parsed command: "mute" and "vol" are handled, any other word is ignored.
void run_command(PluginState &st, const Command &cmd);

// One received message (size bytes, size <= MAX_COMMAND_BYTES): zero-terminates, parses, runs.
void handle_command_message(PluginState &st, const char *bytes, size_t size);

}  // namespace veskar::plugin
