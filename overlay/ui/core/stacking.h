// Whether a fullscreen topmost window of another process has come above the overlay (a game that went
// fullscreen), decided over a small read-only view of the system's window order. User interface thread.
#pragma once

#include <cstdint>
#include <optional>

#include "ui/core/geometry.h"

namespace veskar::overlay::ui {

inline constexpr int KEEP_ON_TOP_MS = 250;
inline constexpr int STACK_WALK_LIMIT = 64;

using WindowRef = std::uintptr_t;  // 0: no window

class WindowOrder {
 public:
  virtual ~WindowOrder() = default;
  virtual std::optional<Rect> monitor_rect(WindowRef window) const = 0;  // the nearest monitor's full rect
  virtual WindowRef above(WindowRef window) const = 0;                   // next window up, 0 at the top
  virtual bool visible(WindowRef window) const = 0;
  virtual bool iconic(WindowRef window) const = 0;
  virtual std::uint32_t ex_style(WindowRef window) const = 0;
  virtual std::uint32_t process_id(WindowRef window) const = 0;
  virtual std::optional<Rect> rect(WindowRef window) const = 0;
};

// True when, among at most STACK_WALK_LIMIT windows above `window`, one is visible, not minimised,
// topmost, of a process other than `own_pid`, and fills the whole monitor of `window`. Menus, toasts and
// the taskbar are topmost too but never fill the monitor.
bool fullscreen_topmost_above(const WindowOrder &order, WindowRef window, std::uint32_t own_pid);

}  // namespace veskar::overlay::ui
