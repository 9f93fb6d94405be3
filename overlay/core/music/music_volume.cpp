/*
 * A mute is nothing but volume 0 with the earlier level set aside, so set(0) mutes too but leaves
 * before_mute as it was.
 */
#include "core/music/music_volume.h"

#include <algorithm>

namespace veskar::overlay::music {

void MusicVolume::toggle_mute() {
  if (volume > 0) {
    before_mute = volume;
    volume = 0;
  } else {
    volume = before_mute > 0 ? before_mute : VOLUME_AFTER_EMPTY_MUTE;
  }
}

void MusicVolume::set(int level) {
  volume = std::clamp(level, 0, VOLUME_MAX);
}

double gain_of(int volume) {
  // The double divisor keeps the fraction: 50 gives 0.5, whose cube is 0.125.
  const double v = std::clamp(volume, 0, VOLUME_MAX) / static_cast<double>(VOLUME_MAX);
  return v * v * v;
}

}  // namespace veskar::overlay::music
