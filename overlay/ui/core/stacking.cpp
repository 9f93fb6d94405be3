#include "ui/core/stacking.h"

#include "ui/core/input_style.h"

namespace veskar::overlay::ui {

bool fullscreen_topmost_above(const WindowOrder &order, WindowRef window, std::uint32_t own_pid) {
  // Four times a second, and the order is nearly always right: the monitor is looked up only once a
  // window above could be the game, and the cheapest test that rules a window out goes first (a toast or
  // the taskbar fails on its size).
  std::optional<std::optional<Rect>> monitor;
  WindowRef w = window;
  for (int i = 0; i < STACK_WALK_LIMIT; ++i) {
    w = order.above(w);
    if (w == 0) return false;
    const auto r = order.rect(w);
    if (!r) continue;
    if (!monitor) monitor = order.monitor_rect(window);
    if (!*monitor) return false;
    if (!r->covers(**monitor)) continue;
    if (!order.visible(w) || order.iconic(w)) continue;
    if ((order.ex_style(w) & EX_TOPMOST) == 0) continue;
    if (order.process_id(w) == own_pid) continue;
    return true;
  }
  return false;
}

}  // namespace veskar::overlay::ui
