// Arbitrary bytes as one overlay message, and the same bytes wrapped as a presence report's fields:
// the parser never throws, and whatever it accepts keeps the protocol's limits and reads back the
// same after the hub writes it out again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "core/limits.h"
#include "core/protocol.h"

using namespace veskar::hub;

namespace {

void check(const OverlayMessage &msg) {
  const auto *p = std::get_if<PresenceMessage>(&msg);
  if (!p) return;
  const PresenceReport &r = p->report;
  if (r.self_name.empty() || !valid_mumble_name(r.self_name) || !valid_cert_hash(r.self_hash)) std::abort();
  if (r.users.size() > limits::REPORT_USERS || r.channels.size() > limits::REPORT_CHANNELS) std::abort();
  if (!r.channel && !r.users.empty()) std::abort();
  for (const auto &u : r.users)
    if (u.name.empty() || !valid_mumble_name(u.name) || !valid_mumble_name(u.channel)) std::abort();
  // What the hub stores for other instances must parse back to the same report.
  auto again = parse_overlay_message(presence_to_json(r).dump());
  const auto *q = std::get_if<PresenceMessage>(&again);
  if (!q || !(q->report == r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(parse_overlay_message(std::string_view(reinterpret_cast<const char *>(data), size)));

  // The bytes as field values of an otherwise well-formed report, to get past the JSON syntax.
  FuzzedDataProvider input(data, size);
  std::string name = input.ConsumeRandomLengthString(200);
  std::string hash = input.ConsumeRandomLengthString(200);
  std::string channel = input.ConsumeRandomLengthString(200);
  nlohmann::json users = nlohmann::json::array();
  while (input.remaining_bytes() > 0 && users.size() < 20)
    users.push_back({{"name", input.ConsumeRandomLengthString(40)},
                     {"hash", input.ConsumeRandomLengthString(8)},
                     {"channel", channel},
                     {"talking", input.ConsumeBool()}});
  nlohmann::json msg = {{"type", "presence"},
                        {"self", {{"name", name}, {"hash", hash}}},
                        {"channel", channel},
                        {"users", users}};
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  check(parse_overlay_message(text));
  return 0;
}
