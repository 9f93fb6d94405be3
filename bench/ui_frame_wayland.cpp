// Prints the Wayland layer-shell surface's figures, as bench_ui_x11 does for the X11 window: start to first
// frame, one frame with 50 people (layout, drawing into shared memory and the commit), the CPU of ten
// unchanged views a second (which must not redraw), and the process's private memory with the surface
// shown. Starts a headless compositor of its own (sway); argv[1] may name the fonts folder.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/ui/wayland/sway.h"
#include "ui/wayland/wayland_surface.h"
#include "ui_bench_proc.h"
#include "ui_bench_views.h"
#include "ui_frame_memory.h"

using namespace veskar::overlay;
using namespace veskar::overlay::ui;
using veskar::bench::crowd;
using Clock = std::chrono::steady_clock;

namespace {

Clock::time_point started = Clock::now();

}  // namespace

int main(int argc, char **argv) {
  std::string error;
  auto sway = veskar::overlay::ui::test::Sway::start(&error);
  if (!sway) {
    std::printf("ui_wayland: no compositor (%s); nothing measured\n", error.c_str());
    return 0;
  }
  SurfaceEvents events;
  events.log = [](const std::string &line) { std::printf("ui_wayland: log: %s\n", line.c_str()); };
  auto win =
      WaylandSurface::create({sway->socket(), argc > 1 ? argv[1] : UI_FONTS_DIR, "veskar"}, events, &error);
  if (!win) {
    std::printf("ui_wayland: no surface (%s); nothing measured\n", error.c_str());
    return 0;
  }
  started = Clock::now();  // from the compositor being up
  veskar::bench::Frontend<WaylandSurface> fe{*win, started};
  win->move({60, 80});
  const auto c0 = Clock::now();
  fe.set_view(crowd(50, 0));
  win->show();
  while (!win->mapped() && Clock::now() - c0 < std::chrono::seconds(5))
    win->pump(std::chrono::milliseconds(5));
  std::printf(
      "ui_wayland: start to first frame (compositor start excluded): %.1f ms (first frame with 50 people "
      "%.2f ms), %s\n",
      std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
      std::chrono::duration<double, std::milli>(Clock::now() - c0).count(),
      win->mapped() ? "mapped" : "NOT mapped");

  const int frames = 100;
  const double ms = veskar::bench::frame_ms(fe, frames);
  std::printf("ui_wayland: one frame with 50 people, 1-5 talking: %.2f ms (%d frames)\n", ms, frames);

  const veskar::bench::IdleLoad idle = veskar::bench::idle_load(fe, std::chrono::seconds(5));
  std::printf("ui_wayland: ten unchanged views a second for 5 s: %.2f%% of one core, %d redraws\n",
              idle.percent_of_core, idle.redraws);

  veskar::bench::print_shown_memory("ui_wayland", "surface");
  return 0;
}
