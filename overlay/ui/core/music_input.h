// The pointer on the music panel, from a press to its release, the same for every window: a press on a
// control (skip, link, mute, time, form, lock), a slide of the volume, or a drag of the panel in edit
// mode. It works on the scene's panel and says what to write to the settings and what to ask of the
// music session; the window sends those on. Coordinates are the scene's, as Scene::hit takes them.
// User interface thread.
#pragma once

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

}  // namespace veskar::overlay::ui
