// The plugin's own snapshot of a random state, read back by the overlay's parser: the view must be the
// state, field by field. Catches any drift between the writer and the reader of the snapshot text
// (quoting, ids past 2^31, the hash and local mute sent only for the local channel, set order).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/plugin_view.h"
#include "plugin_state.h"
#include "snapshot.h"

namespace {

using veskar::plugin::PluginState;

// Texts from pieces that matter to the quoting: plain and multi-byte UTF-8, the escaped characters and
// control bytes the writer drops. Always valid UTF-8, as Mumble's texts are.
std::string some_text(FuzzedDataProvider &in) {
  static const char *const pieces[] = {"a",
                                       "Z",
                                       " ",
                                       "\"",
                                       "\\",
                                       "\n",
                                       "\r",
                                       "\t",
                                       "\x01",
                                       "\x1f",
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x8E\xAE",
                                       "{",
                                       "}",
                                       ":",
                                       ","};
  std::string out;
  const int n = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < n; ++i) out += pieces[in.ConsumeIntegralInRange<size_t>(0, std::size(pieces) - 1)];
  return out;
}

// What the writer keeps of a text: every byte but the control bytes other than LF and CR.
std::string as_sent(const std::string &text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\r') out.push_back(c);
  return out;
}

// A small id space, so that sets and maps share ids, with the top bit set now and then.
uint32_t some_id(FuzzedDataProvider &in) {
  const uint32_t id = in.ConsumeIntegralInRange<uint32_t>(0, 12);
  return in.ConsumeBool() ? id | 0x80000000u : id;
}

[[noreturn]] void differ(const char *what) {
  std::fprintf(stderr, "snapshot round trip: %s differs\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  PluginState st;
  std::string text;
  veskar::overlay::PluginView want;
  {
    veskar::plugin::MutexLock lock(st.state_mutex);
    const int users = in.ConsumeIntegralInRange(0, 10);
    for (int i = 0; i < users; ++i) {
      const uint32_t user = some_id(in);
      st.user_channel[user] = some_id(in);
      if (in.ConsumeBool()) st.user_name[user] = some_text(in);
      if (in.ConsumeBool()) st.user_hash[user] = some_text(in);
      if (in.ConsumeBool()) st.self_muted.insert(user);
      if (in.ConsumeBool()) st.self_deafened.insert(user);
      if (in.ConsumeBool()) st.locally_muted.insert(user);
    }
    const int channels = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < channels; ++i) st.channel_name[some_id(in)] = some_text(in);
    const int marks = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < marks; ++i) {
      switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
          st.talking.insert(some_id(in));
          break;
        case 1:
          st.whispering.insert(some_id(in));
          break;
        default:
          st.shouting.insert(some_id(in));
          break;
      }
    }
    st.local_session =
        in.ConsumeBool() && !st.user_channel.empty() ? st.user_channel.begin()->first : some_id(in);
    st.plugin_path = some_text(in);
    text = veskar::plugin::build_snapshot(st);

    // The view the overlay must make of it.
    want.local_sess = st.local_session;
    const auto local = st.user_channel.find(st.local_session);
    want.local_ch = local == st.user_channel.end() ? 0 : local->second;
    want.talking = st.talking;
    want.whisper_shout = st.whispering;
    want.whisper_shout.insert(st.shouting.begin(), st.shouting.end());
    for (const auto &[user, channel] : st.user_channel) {
      veskar::overlay::PluginUser &u = want.users[user];
      u.ch = channel;
      u.name = st.user_name.count(user) ? as_sent(st.user_name.at(user)) : "";
      u.self_mute = st.self_muted.count(user) != 0;
      u.self_deaf = st.self_deafened.count(user) != 0;
      if (channel == want.local_ch) {
        u.hash = st.user_hash.count(user) ? as_sent(st.user_hash.at(user)) : "";
        u.local_mute = st.locally_muted.count(user) != 0;
      }
    }
    for (const auto &[channel, name] : st.channel_name) want.channels[channel] = as_sent(name);
    want.local_audio = true;
    want.plugin_connected = true;
    want.plugin_path = as_sent(st.plugin_path);
  }

  std::string error;
  const auto got = veskar::overlay::parse_snapshot(text, &error);
  if (!got) {
    std::fprintf(stderr, "%s\n%s\n", error.c_str(), text.c_str());
    differ("the parse");
  }
  if (got->plugin_version != veskar::plugin::PLUGIN_VERSION_TEXT) differ("plugin_version");
  const veskar::overlay::PluginView &view = got->view;
  if (view.local_sess != want.local_sess) differ("local_sess");
  if (view.local_ch != want.local_ch) differ("local_ch");
  if (view.talking != want.talking) differ("talking");
  if (view.whisper_shout != want.whisper_shout) differ("whisper_shout");
  if (view.users != want.users) differ("users");
  if (view.channels != want.channels) differ("channels");
  if (view.plugin_path != want.plugin_path) differ("plugin_path");
  if (!(view == want)) differ("the view");
  return 0;
}
