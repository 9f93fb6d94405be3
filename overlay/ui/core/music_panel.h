// The music panel: what the channel's shared queue plays (title, artist, time elapsed or remaining), the
// next tracks, skip, the player's own volume with its mute, in a full or a compact one-line form, or
// the offer to link the PC while it is not. Plain data the frontend fills from the music session and the
// settings, its layout, painting, hit tests and what a click on it does. User interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/music/music_session.h"
#include "core/settings_table.h"
#include "ui/core/canvas.h"

namespace veskar::overlay::ui {

struct MusicTrackLine {
  std::string title;
  std::string artist;            // empty: not known
  std::int64_t duration_ms = 0;  // 0: not known
  friend bool operator==(const MusicTrackLine &, const MusicTrackLine &) = default;
};

struct MusicPanel {
  // From the music session.
  bool linked = false;  // the PC is linked to the clan service
  std::optional<MusicTrackLine> now;
  int elapsed_s = 0;  // where `now` is, in whole seconds (the panel repaints when it changes)
  bool paused = false;
  std::vector<MusicTrackLine> next;  // the queue after `now`, in order
  bool can_skip = false;             // the member may skip `now` (his own track, or he is an officer)
  // From the settings ("radio_" keys).
  int volume = 50;
  int before_mute = 50;
  bool remaining = false;  // "radio_time_mode" is "remaining"
  bool compact = false;
  int compact_width = 400;
  bool locked = true;
  // The panel's place: its offset from the list's top-left corner ("radio_panel_x"/"radio_panel_y");
  // nothing while it was never dragged, and it then sits below the list.
  std::optional<int> x, y;
  friend bool operator==(const MusicPanel &, const MusicPanel &) = default;
};

// The "radio_" settings over a panel's session fields.
MusicPanel with_settings(MusicPanel panel, const Settings &settings);
// The session's side over a panel's settings fields; linked: the PC holds a device token.
MusicPanel with_session(MusicPanel panel, const music::MusicView &view, bool linked);

inline constexpr float MUSIC_W = 240;  // the full form, as wide as the notice and the talk-time card
inline constexpr float MUSIC_COMPACT_H = 36;
inline constexpr float MUSIC_COMPACT_MIN_W = 240, MUSIC_COMPACT_MAX_W = 1200;
inline constexpr std::size_t MUSIC_NEXT_SHOWN = 3;  // next tracks listed at most

float music_width(const MusicPanel &p);
float music_height(const MusicPanel &p);

// The time as the panel shows it: "m:ss" elapsed, or "-m:ss" remaining (elapsed when the length is not
// known); "h:mm:ss" from an hour on.
std::string music_time_text(const MusicPanel &p);

enum class MusicPart { none, body, time, skip, mute, slider, link, compact, lock };

// edit: the overlay is in edit mode (the lock is offered then).
void paint_music(Canvas &c, const RectF &at, const MusicPanel &p, const Look &look, bool edit);
MusicPart music_part_at(const RectF &at, const MusicPanel &p, bool edit, float x, float y);
int music_volume_at(const RectF &at, const MusicPanel &p, float x);  // the slider's value under x, 0-100

// What a press on a part of the panel does: settings to write (only "radio_" keys), the one thing to ask
// of the music session or the link, and whether a slide of the volume or a drag of the panel starts.
struct MusicPress {
  enum class Ask { none, skip, link };
  Json settings = Json::object();
  Ask ask = Ask::none;
  bool slide = false;  // later moves go to music_volume_at until the button is released
  bool drag = false;   // later moves carry the panel (edit mode, not locked)
};
MusicPress press_music(const RectF &at, const MusicPanel &p, bool edit, MusicPart part, float x);

// The panel's box in the scene, in the list's coordinates: at its offset from the list's top-left corner
// (`top`: where the list starts below the toolbar), else below the list at `stacked_y`; kept inside the
// room the screen leaves left and right of the list's corner and below the window's top, so that a
// panel wider than the room on the right opens towards the left (x below 0).
RectF music_box(const MusicPanel &p, float stacked_y, float top, float room_left, float room_right,
                float room_below);

}  // namespace veskar::overlay::ui
