#include "command_parser.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host_calls.h"

namespace veskar::plugin {

std::optional<Command> parse_command(const char *message) {
  Command cmd;
  // The library's own conversion is the grammar: sign handling of %u, the 7-byte cut and the end of
  // a field are exactly what the overlay's sender was written against.
  unsigned int user = 0;
  int value = 0;
  if (std::sscanf(message, "%7s %u %d", cmd.word, &user, &value) != 3) return std::nullopt;
  cmd.user = static_cast<uint32_t>(user);
  cmd.value = static_cast<int32_t>(value);
  return cmd;
}

float gain_factor(int32_t step) {
  if (step < -30) step = -30;
  if (step > 30) step = 30;
  return std::pow(2.0f, static_cast<float>(step) / 6.0f);
}

namespace {

void run_mute(PluginState &st, const Command &cmd) {
  bool connected = false;
  mumble_connection_t conn = 0;
  {
    MutexLock lock(st.state_mutex);
    connected = st.connected;
    conn = st.connection;
  }
  if (!connected || !host_ready(st)) return;
  const bool mute = cmd.value != 0;
  if (!host_request_local_mute(st, conn, cmd.user, mute)) return;
  MutexLock lock(st.state_mutex);
  if (mute) {
    st.locally_muted.insert(cmd.user);
  } else {
    st.locally_muted.erase(cmd.user);
  }
}

// A user the plugin has heard of on the current server: in a channel, or named or hashed by the last
// synchronisation (which stores users of the root channel without a channel entry).
bool knows_user(PluginState &st, UserId user) {
  MutexLock lock(st.state_mutex);
  return st.user_channel.count(user) != 0 || st.user_name.count(user) != 0 || st.user_hash.count(user) != 0;
}

void run_volume(PluginState &st, const Command &cmd) {
  int32_t step = cmd.value;
  if (step < -30) step = -30;
  if (step > 30) step = 30;
  // Gains are kept only for users of the server, so a flood of made-up ids neither grows the map
  // without bound nor holds gain_mutex against the audio thread.
  if (step != 0 && !knows_user(st, cmd.user)) return;
  {
    MutexLock lock(st.gain_mutex);
    if (step == 0) {
      st.user_gain.erase(cmd.user);
    } else {
      st.user_gain[cmd.user] = gain_factor(step);
    }
  }
  // The user may have left between the look and the update, after his removal erased his gain.
  if (step != 0 && !knows_user(st, cmd.user)) {
    MutexLock lock(st.gain_mutex);
    st.user_gain.erase(cmd.user);
  }
}

}  // namespace

void run_command(PluginState &st, const Command &cmd) {
  if (std::strcmp(cmd.word, "mute") == 0) {
    run_mute(st, cmd);
  } else if (std::strcmp(cmd.word, "vol") == 0) {
    run_volume(st, cmd);
  }
}

void handle_command_message(PluginState &st, const char *bytes, size_t size) {
  char buffer[COMMAND_BUFFER_SIZE];
  if (size > MAX_COMMAND_BYTES) size = MAX_COMMAND_BYTES;
  if (size != 0) std::memcpy(buffer, bytes, size);
  buffer[size] = '\0';
  if (auto cmd = parse_command(buffer)) run_command(st, *cmd);
}

}  // namespace veskar::plugin
