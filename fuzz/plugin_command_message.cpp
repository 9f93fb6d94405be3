// Arbitrary bytes cut into messages of random sizes (zero included), handled as the command worker
// does: a message longer than 127 bytes is a failed read, anything else is parsed and dispatched.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_parser.h"

using namespace veskar::plugin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  PluginState st;
  {
    MutexLock lock(st.state_mutex);
    st.connected = input.ConsumeBool();
  }
  while (input.remaining_bytes() > 0) {
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, 160);
    const std::vector<char> message = input.ConsumeBytes<char>(length);
    if (message.size() > MAX_COMMAND_BYTES) continue;

    char buffer[COMMAND_BUFFER_SIZE];
    if (!message.empty()) std::memcpy(buffer, message.data(), message.size());
    buffer[message.size()] = '\0';
    if (const auto cmd = parse_command(buffer)) {
      if (std::strlen(cmd->word) > 7 || std::strlen(cmd->word) == 0) std::abort();
    }
    handle_command_message(st, message.data(), message.size());
  }
  MutexLock lock(st.gain_mutex);
  for (const auto &[user, factor] : st.user_gain) {
    if (!(factor >= 0.03125f && factor <= 32.0f) || factor == 1.0f) std::abort();
  }
  return 0;
}
