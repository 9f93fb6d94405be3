// The music panel's volume: "radio_volume" (0-100) and the level a mute remembers in
// "radio_volume_before_mute", and the gain a level plays at. Plain value of the interface thread.
#pragma once

namespace veskar::overlay::music {

inline constexpr int VOLUME_MAX = 100;
inline constexpr int VOLUME_AFTER_EMPTY_MUTE = 50;  // un-muting when no level was remembered

struct MusicVolume {
  int volume = 50;
  int before_mute = 0;

  bool muted() const { return volume == 0; }
  // Mute keeps the level to come back to; un-mute returns to it.
  void toggle_mute();
  void set(int level);  // clamped to 0-100; a level above 0 ends a mute
};

// The linear gain of a level: a cubic curve, so equal steps of the slider sound like equal steps of
// loudness (50 is about -18 dB, 10 about -60 dB); 0 is silence.
double gain_of(int volume);

}  // namespace veskar::overlay::music
