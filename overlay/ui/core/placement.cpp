#include "ui/core/placement.h"

#include <algorithm>

namespace veskar::overlay::ui {

Point on_screen(int x, int y, int w, int h, std::span<const Rect> work_areas, const Rect &primary) {
  const Point probe{x + std::min(40, w), y + std::min(40, h)};
  for (const Rect &area : work_areas) {
    if (area.contains(probe)) return {x, y};
  }
  // Clamp into the primary area; a window larger than it keeps its top-left corner on the screen.
  const int nx = std::max(primary.left, std::min(x, primary.right - w));
  const int ny = std::max(primary.top, std::min(y, primary.bottom - h));
  return {nx, ny};
}

Lift toolbar_lift(int window_y, int toolbar_h, int gap, int screen_top) {
  Lift lift;
  lift.band = std::max(0, toolbar_h + gap);
  lift.window_up = std::clamp(window_y - screen_top, 0, lift.band);
  lift.rows_down = lift.band - lift.window_up;
  return lift;
}

}  // namespace veskar::overlay::ui
