/*
 * Reads one snapshot off the state pipe as two messages, a 4-byte length and then the text, and
 * rejects it if the two disagree. Each message gets the full timeout, so a call can take up to
 * twice that.
 */
#include "mumble_sim/pipe_client.h"

namespace mumble_sim {

std::optional<std::string> read_snapshot(PipeClient &client, std::chrono::milliseconds timeout,
                                         std::string *why) {
  auto say = [why](const char *reason) {
    if (why) *why = reason;
    return std::nullopt;
  };
  std::string header;
  const ReadStatus s = client.read_message(header, timeout);
  if (s == ReadStatus::timeout) return say("timeout");
  if (s != ReadStatus::ok) return say("pipe closed");
  if (header.size() != veskar::wire::LENGTH_BYTES) return say("length message is not 4 bytes");
  const uint32_t length = veskar::wire::decode_length(reinterpret_cast<const unsigned char *>(header.data()));
  std::string text;
  if (client.read_message(text, timeout) != ReadStatus::ok) return say("no text after the length");
  if (text.size() != length) return say("text length differs from the announced one");
  return text;
}

// Opens once without retrying, so a pipe held by another client counts as not serving. A
// connection alone is not enough: a complete snapshot must arrive.
bool state_pipe_serves_new_client(std::chrono::milliseconds timeout) {
  auto opened = PipeClient::open(PipeName::state);
  if (!opened) return false;
  return read_snapshot(**opened, timeout).has_value();
}

}  // namespace mumble_sim
