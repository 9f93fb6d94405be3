// Prints the Wayland layer-shell surface's figures, as bench_ui_x11 does for the X11 window: start to first
// frame, one frame with 50 people (layout, drawing into shared memory and the commit), the CPU of ten
// unchanged views a second (which must not redraw), and the process's private memory with the surface
// shown. Starts a headless compositor of its own (sway); argv[1] may name the fonts folder.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/rows.h"
#include "ui/core/scene.h"
#include "tests/ui/wayland/sway.h"
#include "ui/wayland/wayland_surface.h"

using namespace veskar::overlay;
using namespace veskar::overlay::ui;
using Clock = std::chrono::steady_clock;

namespace {

Clock::time_point started = Clock::now();

struct NoPrefs : PersonPrefs {
  const std::string *nickname(const std::string &, const std::string &) const override { return nullptr; }
  int priority_rank(const std::string &, const std::string &) const override { return -1; }
  AudioPreference audio(const std::string &) const override { return {}; }
};

PluginView crowd(int n, int talking) {
  PluginView v;
  v.plugin_connected = true;
  v.local_sess = 1;
  v.local_ch = 1;
  v.channels = {{1, "Raid"}, {2, "Lobby"}};
  for (int i = 1; i <= n; ++i)
    v.users[i] = {"Player " + std::to_string(i), 1, i % 7 == 0, i % 11 == 0, "", false};
  for (int i = 1; i <= talking; ++i) v.talking.insert(i * 3);
  return v;
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// kB fields of a /proc file, summed over the names given.
double proc_mb(const char *file, std::initializer_list<const char *> names) {
  std::ifstream in(file);
  std::string line;
  double kb = 0;
  while (std::getline(in, line))
    for (const char *n : names)
      if (line.rfind(n, 0) == 0) kb += std::stod(line.substr(std::string(n).size()));
  return kb / 1024;
}

// The window's part of the program: the rows of a view drawn when the view differs from the last one.
struct Frontend {
  WaylandSurface &win;
  Scene scene;
  SpeakTracker tracker;
  PluginView view;
  bool have = false;
  NoPrefs prefs;
  Settings settings;

  void set_view(const PluginView &v) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    tracker.update(v, now);
    if (have && v == view) return;
    view = v;
    have = true;
    scene.set_rows(build_rows(view, settings, prefs, tracker, now));
    draw();
  }
  void draw() {
    if (!scene.dirty()) return;
    const float s = win.scale();
    const SizeF size = scene.measure(win.measure());
    // As on Windows, a long list stops at the bottom of the screen.
    const int room = win.screens().front().monitor.bottom - win.position().y;
    const int h = std::clamp(static_cast<int>(std::ceil(size.h * s)), 1, std::max(1, room));
    win.present(static_cast<int>(std::ceil(size.w * s)), h, [&](Canvas &c) { scene.paint(c, h / s); });
    scene.clean();
  }
};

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
  auto win = WaylandSurface::create({sway->socket(), argc > 1 ? argv[1] : UI_FONTS_DIR, "veskar"}, events, &error);
  if (!win) {
    std::printf("ui_wayland: no surface (%s); nothing measured\n", error.c_str());
    return 0;
  }
  started = Clock::now();  // from the compositor being up
  Frontend fe{*win, {}, {}, {}, false, {}, {}};
  fe.scene.set_look(look_from(fe.settings));
  win->move({60, 80});
  const auto c0 = Clock::now();
  fe.set_view(crowd(50, 0));
  win->show();
  while (!win->mapped() && Clock::now() - c0 < std::chrono::seconds(5)) win->pump(std::chrono::milliseconds(5));
  std::printf("ui_wayland: start to first frame (compositor start excluded): %.1f ms (first frame with 50 people %.2f ms), %s\n",
              std::chrono::duration<double, std::milli>(Clock::now() - started).count(),
              std::chrono::duration<double, std::milli>(Clock::now() - c0).count(),
              win->mapped() ? "mapped" : "NOT mapped");

  const int frames = 100;
  const auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) fe.set_view(crowd(50, 1 + i % 5));  // each view differs: one redraw each
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("ui_wayland: one frame with 50 people, 1-5 talking: %.2f ms (%d frames)\n", ms / frames, frames);

  const PluginView same = crowd(50, 3);
  fe.set_view(same);
  const int before = win->frames();
  const double cpu0 = cpu_seconds();
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    fe.set_view(same);
    win->run_until(std::min(end, Clock::now() + std::chrono::milliseconds(100)));
  }
  const double cpu = cpu_seconds() - cpu0;
  std::printf("ui_wayland: ten unchanged views a second for 5 s: %.2f%% of one core, %d redraws\n",
              cpu / 5 * 100, win->frames() - before);

  const double priv = proc_mb("/proc/self/smaps_rollup", {"Private_Clean:", "Private_Dirty:"});
  const double anon = proc_mb("/proc/self/status", {"RssAnon:"});
  const double rss = proc_mb("/proc/self/status", {"VmRSS:"});
  std::printf("ui_wayland: memory with the surface shown: private %.1f MB (anonymous %.1f MB), resident %.1f MB; "
              "target <= 25 MB private: %s\n",
              priv, anon, rss, priv <= 25 ? "met" : "NOT met");
  return 0;
}
