// Prints the Linux window's figures: start to first frame, one frame with 50 people (layout, drawing and
// the copy to the server), the CPU of ten unchanged views a second (which must not redraw) with the
// stacking check running, and the process's private memory with the window shown. Needs $DISPLAY
// (scripts/bench.sh gives it a virtual one); argv[1] may name the fonts folder.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/x11/x11_window.h"
#include "ui_bench_proc.h"
#include "ui_bench_views.h"
#include "ui_frame_memory.h"

using namespace veskar::overlay;
using namespace veskar::overlay::ui;
using veskar::bench::crowd;
using Clock = std::chrono::steady_clock;

namespace {

const Clock::time_point started = Clock::now();

}  // namespace

int main(int argc, char **argv) {
  std::string error;
  SurfaceEvents events;
  events.log = [](const std::string &line) { std::printf("ui_x11: log: %s\n", line.c_str()); };
  auto win = X11Window::create({"", argc > 1 ? argv[1] : UI_FONTS_DIR, "Veskar"}, events, &error);
  if (!win) {
    std::printf("ui_x11: no window (%s); nothing measured\n", error.c_str());
    return 0;
  }
  veskar::bench::Frontend<X11Window> fe{*win, started};
  win->move({60, 80});
  const auto c0 = Clock::now();
  fe.set_view(crowd(50, 0));
  win->show();
  win->pump(std::chrono::milliseconds(0));
  std::printf("ui_x11: start to first frame: %.1f ms (first frame with 50 people %.2f ms), %s\n",
              std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
              std::chrono::duration<double, std::milli>(Clock::now() - c0).count(),
              win->translucent() ? "translucent" : "opaque (no compositor)");

  const int frames = 100;
  const double ms = veskar::bench::frame_ms(fe, frames);
  std::printf("ui_x11: one frame with 50 people, 1-5 talking: %.2f ms (%d frames, %zu row pictures kept)\n",
              ms, frames, win->cached_pictures());

  const veskar::bench::IdleLoad idle = veskar::bench::idle_load(fe, std::chrono::seconds(5));
  std::printf(
      "ui_x11: ten unchanged views a second for 5 s, stacking check on: %.2f%% of one core, %d redraws\n",
      idle.percent_of_core, idle.redraws);

  veskar::bench::print_shown_memory("ui_x11", "window");
  return 0;
}
