// The received-audio callback runs inside Mumble's audio processing: it must never wait, allocate or
// call back into Mumble. A busy gain_mutex costs one buffer its gain, nothing more.
#include "events.h"

namespace veskar::plugin {

bool apply_received_gain(PluginState &st, float *pcm, uint32_t sample_count, uint16_t channel_count,
                         bool is_speech, UserId user) {
  if (!is_speech) return false;
  if (!st.gain_mutex.try_lock()) return false;
  const auto it = st.user_gain.find(user);
  if (it == st.user_gain.end()) {
    st.gain_mutex.unlock();
    return false;
  }
  const float factor = it->second;
  st.gain_mutex.unlock();

  const uint64_t values = static_cast<uint64_t>(sample_count) * channel_count;
  for (uint64_t i = 0; i < values; ++i) {
    const float scaled = pcm[i] * factor;
    pcm[i] = scaled > 1.0f ? 1.0f : (scaled < -1.0f ? -1.0f : scaled);
  }
  return true;
}

}  // namespace veskar::plugin
