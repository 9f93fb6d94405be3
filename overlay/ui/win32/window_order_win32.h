// The system's window order as the stacking check reads it (GetWindow, IsWindowVisible, ...). Read-only
// but for the monitor rectangles it keeps (a monitor lookup costs more than the whole check when the order
// is right) until the window moves or the display changes. User interface thread.
#pragma once

#include <windows.h>

#include <unordered_map>

#include "ui/core/stacking.h"

namespace veskar::overlay::ui {

class Win32WindowOrder : public WindowOrder {
 public:
  static HWND hwnd(WindowRef w) { return reinterpret_cast<HWND>(w); }
  static WindowRef ref(HWND h) { return reinterpret_cast<WindowRef>(h); }
  // The monitor nearest the window, kept for each window while its rectangle stays the same.
  std::optional<Rect> monitor_rect(WindowRef window) const override;
  WindowRef above(WindowRef window) const override { return ref(GetWindow(hwnd(window), GW_HWNDPREV)); }
  bool visible(WindowRef window) const override { return IsWindowVisible(hwnd(window)) != FALSE; }
  bool iconic(WindowRef window) const override { return IsIconic(hwnd(window)) != FALSE; }
  std::uint32_t ex_style(WindowRef window) const override {
    return static_cast<std::uint32_t>(GetWindowLongW(hwnd(window), GWL_EXSTYLE));
  }
  std::uint32_t process_id(WindowRef window) const override;
  std::optional<Rect> rect(WindowRef window) const override;
  // WM_DISPLAYCHANGE: monitors may have moved, come or gone.
  void displays_changed() { monitors_.clear(); }

 private:
  struct Known {
    RECT window;
    Rect monitor;
  };
  mutable std::unordered_map<HWND, Known> monitors_;
};

}  // namespace veskar::overlay::ui
