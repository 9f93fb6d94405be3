/*
 * Turns the session record into one JSON text, appended piece by piece to a single string, and
 * encodes a text's size as a four-byte prefix. The builder writes keys and punctuation itself and
 * leaves numbers, id lists and strings to small append helpers. A caller-owned `first` flag
 * carries the comma state between them, so it must be set to true again for each new array or
 * object.
 */
#include "snapshot.h"

#include <charconv>

namespace veskar::plugin {

namespace {

// Ten digits hold the largest 32-bit value, 4294967295, so the conversion cannot run out of room;
// no terminator is written, hence the end pointer.
void append_number(std::string &out, uint32_t value) {
  char digits[10];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// An object member's key, after a comma unless it is the object's first.
void append_key(std::string &out, uint32_t id, bool &first) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  append_number(out, id);
  out.append("\":");
}

void append_bool(std::string &out, bool value) {
  out.append(value ? "true" : "false");
}

template <class Set>
void append_ids(std::string &out, const Set &ids, bool &first) {
  for (uint32_t id : ids) {
    if (!first) out.push_back(',');
    first = false;
    append_number(out, id);
  }
}

// The text `map` holds for `key`, quoted; an empty string when it holds none.
template <class Map>
void append_text_of(std::string &out, const Map &map, uint32_t key) {
  const auto it = map.find(key);
  append_quoted_json_string(out, it == map.end() ? std::string_view() : std::string_view(it->second));
}

}  // namespace

// Bytes from 0x80 up pass through unchecked, so the output is valid UTF-8 only if the input is.
// The unsigned cast keeps them: as a signed char they would be negative and be dropped as control
// bytes.
void append_quoted_json_string(std::string &out, std::string_view bytes) {
  out.push_back('"');
  for (const char c : bytes) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      // Other control bytes are dropped rather than escaped: the reader never needs them.
      out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string quote_json_string(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  append_quoted_json_string(out, bytes);
  return out;
}

// Takes no lock itself: the caller must hold state_mutex throughout, as the containers are walked
// in place.
std::string build_snapshot(const PluginState &st) {
  ChannelId local_ch = 0;
  if (const auto it = st.user_channel.find(st.local_session); it != st.user_channel.end())
    local_ch = it->second;

  std::string out;
  // Roughly what a user entry costs; saves most reallocations on large servers.
  out.reserve(160 + st.user_channel.size() * 80 + st.channel_name.size() * 24);
  out.append("{\"local_sess\":");
  append_number(out, st.local_session);
  out.append(",\"local_ch\":");
  append_number(out, local_ch);

  out.append(",\"talking\":[");
  bool first = true;
  append_ids(out, st.talking, first);
  out.append("],\"whisper_shout\":[");
  first = true;
  append_ids(out, st.whispering, first);
  // `first` is deliberately not reset here, so both sets share one array: whispering {3} and
  // shouting {3, 7} give [3,3,7].
  append_ids(out, st.shouting, first);

  out.append("],\"users\":{");
  first = true;
  for (const auto &[user, channel] : st.user_channel) {
    append_key(out, user, first);
    out.append("{\"ch\":");
    append_number(out, channel);
    out.append(",\"name\":");
    append_text_of(out, st.user_name, user);
    out.append(",\"self_mute\":");
    append_bool(out, st.self_muted.count(user) != 0);
    out.append(",\"self_deaf\":");
    append_bool(out, st.self_deafened.count(user) != 0);
    // Only users in the local user's channel carry these two members, so a reader must accept
    // entries without them.
    if (channel == local_ch) {
      out.append(",\"hash\":");
      append_text_of(out, st.user_hash, user);
      out.append(",\"local_mute\":");
      append_bool(out, st.locally_muted.count(user) != 0);
    }
    out.push_back('}');
  }

  out.append("},\"channels\":{");
  first = true;
  for (const auto &[channel, name] : st.channel_name) {
    append_key(out, channel, first);
    append_quoted_json_string(out, name);
  }

  out.append("},\"local_audio\":true,\"plugin_path\":");
  append_quoted_json_string(out, st.plugin_path);
  out.append(",\"plugin_version\":\"");
  // Appended without escaping, so the version text must hold no quote, backslash or control byte.
  out.append(PLUGIN_VERSION_TEXT);
  out.append("\"}");
  return out;
}

// The size must fit in 32 bits, since the cast drops higher bits.
std::array<uint8_t, 4> snapshot_length_prefix(size_t text_size) {
  return wire::encode_length(static_cast<uint32_t>(text_size));
}

}  // namespace veskar::plugin
