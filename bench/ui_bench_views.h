// What the window benchmarks feed their window: a crowd of people in one channel, no per-person
// preferences, and the program's own path from a view to drawn rows. Portable; one thread (the bench's).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "core/rows.h"
#include "ui/core/scene.h"

namespace veskar::bench {

struct NoPrefs : overlay::PersonPrefs {
  const std::string *nickname(const std::string &, const std::string &) const override { return nullptr; }
  int priority_rank(const std::string &, const std::string &) const override { return -1; }
  overlay::AudioPreference audio(const std::string &) const override { return {}; }
};

// n people in the local channel, every 7th muted and every 11th deafened, `talking` of them speaking.
inline overlay::PluginView crowd(int n, int talking) {
  overlay::PluginView v;
  v.plugin_connected = true;
  v.local_sess = 1;
  v.local_ch = 1;
  v.channels = {{1, "Raid"}, {2, "Lobby"}};
  for (int i = 1; i <= n; ++i)
    v.users[i] = {"Player " + std::to_string(i), 1, i % 7 == 0, i % 11 == 0, "", false};
  for (int i = 1; i <= talking; ++i) v.talking.insert(i * 3);
  return v;
}

// The Linux window's part of the program: the rows of a view drawn when the view differs from the last
// one. Surface is X11Window or WaylandSurface (scale, measure, screens, position, present).
template <class Surface>
struct Frontend {
  using Clock = std::chrono::steady_clock;
  Surface &win;
  Clock::time_point started;  // speaking times count from here
  overlay::ui::Scene scene;
  overlay::SpeakTracker tracker;
  overlay::PluginView view;
  bool have = false;
  NoPrefs prefs;
  overlay::Settings settings;

  Frontend(Surface &w, Clock::time_point start) : win(w), started(start) {
    scene.set_look(overlay::ui::look_from(settings));
  }
  void set_view(const overlay::PluginView &v) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    tracker.update(v, now);
    if (have && v == view) return;
    view = v;
    have = true;
    scene.set_rows(overlay::build_rows(view, settings, prefs, tracker, now));
    draw();
  }
  void draw() {
    if (!scene.dirty()) return;
    const float s = win.scale();
    const overlay::ui::SizeF size = scene.measure(win.measure());
    // As on Windows, a long list stops at the bottom of the screen.
    const int room = win.screens().front().monitor.bottom - win.position().y;
    const int h = std::clamp(static_cast<int>(std::ceil(size.h * s)), 1, std::max(1, room));
    win.present(static_cast<int>(std::ceil(size.w * s)), h,
                [&](overlay::ui::Canvas &c) { scene.paint(c, h / s); });
    scene.clean();
  }
};

}  // namespace veskar::bench
