// The state snapshot: the JSON text that describes the whole PluginState and the 4-byte length frame it
// travels in. build_snapshot runs on the state worker with state_mutex held by the caller; it takes no
// lock, calls nothing in Mumble and does no I/O. quote_json_string is pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugin_state.h"
#include "veskar/version.h"
#include "veskar/wire.h"

namespace veskar::plugin {

inline constexpr std::string_view PLUGIN_VERSION_TEXT = veskar::VERSION_TEXT;

// The bytes as a JSON string: LF, CR, '"' and '\' escaped, other bytes below 0x20 dropped, everything
// else (UTF-8 sequences included) copied unchanged. Valid JSON whenever the input is valid UTF-8.
std::string quote_json_string(std::string_view bytes);
void append_quoted_json_string(std::string &out, std::string_view bytes);

// The snapshot text of the current state, rebuilt from scratch on every call.
std::string build_snapshot(const PluginState &st) REQUIRES(st.state_mutex);

// The frame's first message: the text's length as unsigned 32-bit little-endian.
std::array<uint8_t, 4> snapshot_length_prefix(size_t text_size);

// Writes one frame through `write(data, size) -> bool`: the length, then the text, as two messages.
// Succeeds only when both writes do; the byte counts are not looked at.
template <class Write>
bool send_snapshot(Write &&write, std::string_view text) {
  const std::array<uint8_t, 4> prefix = snapshot_length_prefix(text.size());
  if (!write(prefix.data(), prefix.size())) return false;
  return write(text.data(), text.size());
}

}  // namespace veskar::plugin
