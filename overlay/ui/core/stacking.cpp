#include "overlay/ui/core/stacking.h"

#include "overlay/ui/core/input_style.h"

namespace veskar::ui {

bool fullscreen_topmost_above(const WindowOrder &order, WindowRef window, std::uint32_t own_pid) {
  const auto monitor = order.monitor_rect(window);
  if (!monitor) return false;
  WindowRef w = window;
  for (int i = 0; i < STACK_WALK_LIMIT; ++i) {
    w = order.above(w);
    if (w == 0) return false;
    if (!order.visible(w) || order.iconic(w)) continue;
    if ((order.ex_style(w) & EX_TOPMOST) == 0) continue;
    if (order.process_id(w) == own_pid) continue;
    const auto r = order.rect(w);
    if (r && r->covers(*monitor)) return true;
  }
  return false;
}

}  // namespace veskar::ui
