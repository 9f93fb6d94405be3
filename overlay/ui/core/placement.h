// Where the overlay (or one of its panels) may be placed, and how far the edit toolbar lifts it.
// Pure functions over the screens' available areas; called on the user interface thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "ui/core/geometry.h"

namespace veskar::overlay::ui {

// Keeps (x, y) when some screen's available area holds the probe point 40 px in from the window's
// top-left corner (less for a window smaller than that), so a sliver at a screen's edge does not count;
// otherwise the nearest position that puts the whole window inside the primary screen's area.
Point on_screen(int x, int y, int w, int h, std::span<const Rect> work_areas, const Rect &primary);

// The screen corner a window is anchored to: the one its centre is nearest. A list in the bottom half
// grows upward, one in the right half aligns right, so that growing never pushes it off the screen.
struct Anchor {
  bool right = false;
  bool bottom = false;
  friend bool operator==(const Anchor &, const Anchor &) = default;
};
Anchor nearest_corner(const Rect &window, const Rect &area);

// The window's new place when its size becomes w x h: its anchored corner stays where it was, and the
// whole window is then moved inside area (a window larger than area keeps its top-left corner on it).
Rect regrow(const Rect &window, int w, int h, const Rect &area);

// The four corner presets: a w x h window at the anchor's corner of area, margin px in from its edges.
Point corner_position(Anchor corner, int w, int h, const Rect &area, int margin);

// The corner a "position" setting names ("top_left", "bottom_right", ...); nothing for "free", where the
// list stays where the user dragged it.
std::optional<Anchor> preset_corner(std::string_view position);
inline constexpr int CORNER_MARGIN = 20;  // px between a preset corner's list and the screen's edges

// Where the list goes when its size becomes w x h: at its preset's corner of area (margin px in), or,
// when free, regrown from the corner it is nearest.
Rect place_list(const Rect &window, int w, int h, const Rect &area, std::string_view position, int margin);

// Edit mode puts the toolbar above the rows. The window grows by `toolbar_h + gap` at its top and moves up
// by as much as the screen allows; what is left over moves the rows down instead, so the toolbar always
// stays on the screen.
struct Lift {
  int window_up = 0;  // how far the window's top edge moves up
  int rows_down = 0;  // how far the rows move down inside the window (toolbar band minus window_up)
  int band = 0;       // the toolbar band's full height
};
Lift toolbar_lift(int window_y, int toolbar_h, int gap, int screen_top);

}  // namespace veskar::overlay::ui
