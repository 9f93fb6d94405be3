#include <thread>

#include "mumble_sim/pipe_client.h"

namespace mumble_sim {

std::unique_ptr<PipeClient> PipeClient::open_with_retry(PipeName name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    OpenResult r = open(name);
    if (r.client) return std::move(r.client);
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<std::string> read_snapshot(PipeClient &client, std::chrono::milliseconds timeout,
                                         std::string *why) {
  auto say = [why](const char *reason) {
    if (why) *why = reason;
    return std::nullopt;
  };
  std::string header;
  const ReadStatus s = client.read_message(header, timeout);
  if (s == ReadStatus::kTimeout) return say("timeout");
  if (s != ReadStatus::kOk) return say("pipe closed");
  if (header.size() != 4) return say("length message is not 4 bytes");
  const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(header[i])); };
  const uint32_t length = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  std::string text;
  if (client.read_message(text, timeout) != ReadStatus::kOk) return say("no text after the length");
  if (text.size() != length) return say("text length differs from the announced one");
  return text;
}

bool state_pipe_serves_new_client(std::chrono::milliseconds timeout) {
  PipeClient::OpenResult r = PipeClient::open(PipeName::kState);
  if (!r.client) return false;
  return read_snapshot(*r.client, timeout).has_value();
}

}  // namespace mumble_sim
