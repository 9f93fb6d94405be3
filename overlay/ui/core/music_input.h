// The pointer on the music panel, from a press to its release, the same for every window: a press on a
// control (skip, link, mute, time, form, lock), a slide of the volume, or a drag of the panel in edit
// mode. It works on the scene's panel and says what to write to the settings and what to ask of the
// music session; the window sends those on. Coordinates are the scene's, as Scene::hit takes them.
// User interface thread.
#pragma once

#include <functional>

#include "core/application.h"
#include "ui/core/scene.h"

namespace veskar::overlay::ui {

struct MusicInput {
  Json settings = Json::object();  // "radio_" keys to write; empty: none
  bool done = true;                // false: part of a slide, to be saved when it ends
  MusicPress::Ask ask = MusicPress::Ask::none;
  bool taken = false;  // the panel took the press (else it is the window's: a drag of the whole overlay)
};

class MusicPointer {
 public:
  MusicInput press(Scene &scene, const Hit &hit, float x, float y);
  MusicInput move(Scene &scene, float x, float y);
  MusicInput release(Scene &scene);
  bool active() const { return mode_ != Mode::none; }
  void cancel() { mode_ = Mode::none; }  // edit mode ended: the scene drops the drag's offset itself

 private:
  enum class Mode { none, slide, drag };
  Mode mode_ = Mode::none;
  float from_x_ = 0, from_y_ = 0;
  RectF from_box_;
};

// The panel's side of the application, the same for every window: what the panel shows of the music
// session and the link (over what `shown` holds of the settings), and what a press's ask does: skip
// through the session (sent only when the hub's rules allow the member), "Link this PC" through
// open_clan (the settings window at its Clan section).
MusicPanel panel_of(MusicPanel shown, const Application &app);
void carry_out(Application &app, MusicPress::Ask ask, const std::function<void()> &open_clan);

}  // namespace veskar::overlay::ui
