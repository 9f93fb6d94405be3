/*
 * Answers the stacking check's questions from Win32 calls, turning a failed call into an empty
 * optional or process id 0, and keeps monitor rectangles by window handle so an unmoved window
 * costs only GetWindowRect.
 */
#include "ui/win32/window_order_win32.h"

namespace veskar::overlay::ui {

std::optional<Rect> Win32WindowOrder::monitor_rect(WindowRef window) const {
  const HWND h = hwnd(window);
  RECT wr{};
  if (!GetWindowRect(h, &wr)) return std::nullopt;
  // A kept entry counts only while the window's rectangle is identical: moved by one pixel, the
  // window is looked up again.
  if (const auto it = monitors_.find(h); it != monitors_.end() && EqualRect(&it->second.window, &wr))
    return it->second.monitor;
  HMONITOR mon = MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!mon || !GetMonitorInfoW(mon, &info)) return std::nullopt;
  const Rect r{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
  if (monitors_.size() >= 16) monitors_.clear();  // windows come and go (settings, prompts): stay small
  monitors_[h] = {wr, r};
  return r;
}

std::uint32_t Win32WindowOrder::process_id(WindowRef window) const {
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(hwnd(window), &pid)) return 0;
  return pid;
}

std::optional<Rect> Win32WindowOrder::rect(WindowRef window) const {
  RECT r{};
  if (!GetWindowRect(hwnd(window), &r)) return std::nullopt;
  return Rect{r.left, r.top, r.right, r.bottom};
}

}  // namespace veskar::overlay::ui
