// The system's window order as the stacking check reads it (GetWindow, IsWindowVisible, ...).
// Read-only; user interface thread.
#pragma once

#include <windows.h>

#include "overlay/ui/core/stacking.h"

namespace veskar::ui {

class Win32WindowOrder : public WindowOrder {
 public:
  static HWND hwnd(WindowRef w) { return reinterpret_cast<HWND>(w); }
  static WindowRef ref(HWND h) { return reinterpret_cast<WindowRef>(h); }
  std::optional<Rect> monitor_rect(WindowRef window) const override;
  WindowRef above(WindowRef window) const override { return ref(GetWindow(hwnd(window), GW_HWNDPREV)); }
  bool visible(WindowRef window) const override { return IsWindowVisible(hwnd(window)) != FALSE; }
  bool iconic(WindowRef window) const override { return IsIconic(hwnd(window)) != FALSE; }
  std::uint32_t ex_style(WindowRef window) const override {
    return static_cast<std::uint32_t>(GetWindowLongW(hwnd(window), GWL_EXSTYLE));
  }
  std::uint32_t process_id(WindowRef window) const override;
  std::optional<Rect> rect(WindowRef window) const override;
};

}  // namespace veskar::ui
