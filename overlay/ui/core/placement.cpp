/*
 * Computes window positions in whole pixels from rectangles alone, keeping no state between calls.
 * place_list is the entry for a resized list: a named preset goes through corner_position,
 * everything else through regrow, and both end in the same clamp. on_screen and toolbar_lift stand
 * apart from that path.
 */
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

// The comparison is strict, so a window centred exactly on an axis anchors left or top.
Anchor nearest_corner(const Rect &window, const Rect &area) {
  // Twice the centres, so odd sizes compare without rounding.
  const int cx = window.left + window.right, cy = window.top + window.bottom;
  return {cx > area.left + area.right, cy > area.top + area.bottom};
}

namespace {
// The outer max makes lo win when size exceeds the span.
int inside(int pos, int size, int lo, int hi) {
  return std::max(lo, std::min(pos, hi - size));
}
}  // namespace

Rect regrow(const Rect &window, int w, int h, const Rect &area) {
  const Anchor a = nearest_corner(window, area);
  // With right edge 1900 and w 300, a right-anchored window gets x 1600, so its right edge stays
  // put.
  int x = a.right ? window.right - w : window.left;
  int y = a.bottom ? window.bottom - h : window.top;
  x = inside(x, w, area.left, area.right);
  y = inside(y, h, area.top, area.bottom);
  return {x, y, x + w, y + h};
}

Point corner_position(Anchor corner, int w, int h, const Rect &area, int margin) {
  const int x = corner.right ? area.right - margin - w : area.left + margin;
  const int y = corner.bottom ? area.bottom - margin - h : area.top + margin;
  // The margin yields when space is short: width 90 in 0..100 with margin 20 lands at 10 from the
  // left corner, 0 from the right.
  return {inside(x, w, area.left, area.right), inside(y, h, area.top, area.bottom)};
}

std::optional<Anchor> preset_corner(std::string_view position) {
  if (position == "top_left") return Anchor{false, false};
  if (position == "top_right") return Anchor{true, false};
  if (position == "bottom_left") return Anchor{false, true};
  if (position == "bottom_right") return Anchor{true, true};
  return std::nullopt;
}

Rect place_list(const Rect &window, int w, int h, const Rect &area, std::string_view position, int margin) {
  const auto corner = preset_corner(position);
  if (!corner) return regrow(window, w, h, area);
  const Point p = corner_position(*corner, w, h, area, margin);
  return {p.x, p.y, p.x + w, p.y + h};
}

Lift toolbar_lift(int window_y, int toolbar_h, int gap, int screen_top) {
  Lift lift;
  // A negative band would give the clamp below an upper bound under its lower one, which is
  // undefined.
  lift.band = std::max(0, toolbar_h + gap);
  // With band 36 and the window 10 px below the screen top, window_up is 10 and rows_down 26.
  lift.window_up = std::clamp(window_y - screen_top, 0, lift.band);
  lift.rows_down = lift.band - lift.window_up;
  return lift;
}

}  // namespace veskar::overlay::ui
