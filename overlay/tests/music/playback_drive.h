// What the music player's tests on both platforms drive a player with, and measure it by: the device
// token the track server wants, the wall clock the shared timeline runs on, one step of the music
// session's logic applied to a player, and the level of recorded 16-bit PCM. Header-only and portable;
// the test's thread.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/music/music_player.h"
#include "core/music/track_sync.h"

namespace veskar::overlay::music::rig {

inline constexpr const char *TOKEN = "device-token-of-the-test";

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Drives a player the way the music session does: the next step for the shared timeline, applied.
inline void follow(MusicPlayer &p, const NowPlaying &now, bool in_channel, PlayerState &state) {
  state.playing = p.playing();
  state.position_ms = p.position_ms();
  const Step step = next_step(now, in_channel, state, now_ms());
  apply_step(p, step, now, TOKEN, state);
}

// The RMS level of little-endian 16-bit mono samples (at least one), in dBFS; -120 for silence.
inline double s16le_level_db(std::string_view pcm) {
  double sum = 0;
  const std::size_t n = pcm.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                             static_cast<unsigned char>(pcm[2 * i + 1]) << 8);
    sum += static_cast<double>(s) * s;
  }
  const double rms = std::sqrt(sum / n) / 32768.0;
  return rms > 1e-6 ? 20 * std::log10(rms) : -120;
}

}  // namespace veskar::overlay::music::rig
