// quote_json_string on arbitrary bytes: whenever the input is valid UTF-8, the output parses as one JSON
// string that equals the input without its dropped control bytes; in a snapshot it keeps the text valid.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "snapshot.h"
#include "veskar/utf.h"

using namespace veskar::plugin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::string quoted = quote_json_string(input);  // never fails, whatever the bytes
  // Malformed UTF-8 comes back changed from a round trip (as U+FFFD); valid input comes back whole.
  if (veskar::utf16_to_utf8(veskar::utf8_to_utf16(input)) != input) return 0;

  std::string expected;
  for (const char c : input) {
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\r') expected.push_back(c);
  }
  const auto parsed = nlohmann::json::parse(quoted, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_string() || parsed.get<std::string>() != expected) std::abort();

  PluginState st;
  st.plugin_path = std::string(input);
  std::string text;
  {
    MutexLock lock(st.state_mutex);
    st.user_channel[1] = 2;
    st.user_name[1] = std::string(input);
    st.channel_name[2] = std::string(input);
    text = build_snapshot(st);
  }
  const auto snapshot = nlohmann::json::parse(text, nullptr, false);
  if (snapshot.is_discarded() || snapshot["users"]["1"]["name"] != expected) std::abort();
  return 0;
}
