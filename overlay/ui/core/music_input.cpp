/*
 * Follows one press on the music panel until its release: press chooses between a slide, a drag
 * and a single action, move updates the volume or the panel's place, and release hands over the
 * values to keep. mode_ links the three calls. Settings are only returned to the caller here, and
 * carry_out performs the ask that came with a press.
 */
#include "ui/core/music_input.h"

#include <cmath>

namespace veskar::overlay::ui {

MusicInput MusicPointer::press(Scene &scene, const Hit &hit, float x, float y) {
  MusicInput in;
  mode_ = Mode::none;
  if (hit.kind != Hit::Kind::music) return in;
  const float px = x - scene.left_extent();
  const MusicPress p = press_music(scene.music_rect(), scene.music_panel(), scene.edit(), hit.music, px);
  in.settings = p.settings;
  in.ask = p.ask;
  in.done = !p.slide;
  // A press on the body that starts no drag is left to the window; any other part of the panel
  // takes it.
  in.taken = hit.music != MusicPart::body || p.drag;
  if (p.slide) mode_ = Mode::slide;
  if (p.drag) {
    mode_ = Mode::drag;
    from_x_ = x;
    from_y_ = y;
    // The drag is computed from where the panel stood at the press, so rounding to whole pixels
    // does not add up over many moves.
    from_box_ = scene.music_rect();
  }
  return in;
}

MusicInput MusicPointer::move(Scene &scene, float x, float y) {
  MusicInput in;
  in.taken = mode_ != Mode::none;
  MusicPanel p = scene.music_panel();
  if (mode_ == Mode::slide) {
    const int level = music_volume_at(scene.music_rect(), p, x - scene.left_extent());
    if (level != p.volume) {
      in.settings["radio_volume"] = level;
      in.done = false;
    }
  } else if (mode_ == Mode::drag) {
    // Shown at once; written when the button is released.
    p.x = static_cast<int>(std::lround(from_box_.x + x - from_x_));
    p.y = static_cast<int>(std::lround(from_box_.y - scene.band() + y - from_y_));
    scene.set_music_panel(p);
  }
  return in;
}

MusicInput MusicPointer::release(Scene &scene) {
  MusicInput in;
  in.taken = mode_ != Mode::none;
  const MusicPanel &p = scene.music_panel();
  // Repeats the final level with done left true, because the moves sent theirs as unfinished.
  if (mode_ == Mode::slide) in.settings["radio_volume"] = p.volume;
  // A press without a move on a panel that was never placed has no position, so nothing is written
  // and it stays unplaced.
  if (mode_ == Mode::drag && p.x && p.y) {
    // The place as it was kept inside the room, so that the file holds where the panel is seen.
    const RectF box = scene.music_rect();
    in.settings["radio_panel_x"] = static_cast<int>(std::lround(box.x));
    in.settings["radio_panel_y"] = static_cast<int>(std::lround(box.y - scene.band()));
  }
  mode_ = Mode::none;
  return in;
}

MusicPanel panel_of(MusicPanel shown, const Application &app) {
  return with_session(std::move(shown), app.music_view(), app.clan_linked());
}

void carry_out(Application &app, MusicPress::Ask ask, const std::function<void()> &open_clan) {
  switch (ask) {
    case MusicPress::Ask::skip:
      if (app.music() && !app.music()->skip()) log_line("music: the hub allows no skip of this track");
      break;
    case MusicPress::Ask::link:
      if (open_clan) open_clan();
      break;
    case MusicPress::Ask::none:
      break;
  }
}

}  // namespace veskar::overlay::ui
