// Test helper: where the music panel's slider lies, found by asking the scene's hit test at every whole
// point of the panel, so that a drawing test checks the pixels against what a click would reach rather
// than against the painter's own numbers. Shared by the cairo and the Direct2D drawing tests.
#pragma once

#include <algorithm>

#include "ui/core/scene.h"

namespace veskar::overlay::ui {

// The points the slider answers at, edges included; left > right when it answers nowhere.
struct SliderBounds {
  float left = 1e9f, right = -1, top = 1e9f, bottom = -1;
};

inline SliderBounds music_slider_by_hit(const Scene &scene) {
  const RectF box = scene.music_rect();
  SliderBounds b;
  for (float y = box.y; y < box.bottom(); y += 1)
    for (float x = box.x; x < box.right(); x += 1)
      if (scene.hit(x, y).music == MusicPart::slider && scene.hit(x, y).kind == Hit::Kind::music) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

}  // namespace veskar::overlay::ui
