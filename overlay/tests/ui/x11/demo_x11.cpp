// Shows the overlay with the scripted view on $DISPLAY for screenshots: "ui_demo_x11 <fonts> <mode> <ms>",
// mode "view" (click-through), "edit" (edit mode with the toolbar), "panel" (the panel look), "music" or
// "music-compact" (the music panel in its two forms) or "card"
// (a person's card and the notice of an outdated plugin). The first hotkey (ctrl+shift+x) switches the
// input mode. Prints the window's id, its rectangle and whether it is translucent once it is drawn.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo_scene.h"
#include "ui/core/placement.h"
#include "ui/x11/x11_window.h"

using namespace veskar::overlay::ui;

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ui_demo_x11 <fonts> <view|edit|panel|card> <ms>\n");
    return 2;
  }
  const std::string mode = argv[2];
  Scene scene;
  X11Window *self = nullptr;
  SurfaceEvents events;
  events.log = [](const std::string &line) { std::printf("log: %s\n", line.c_str()); };
  std::function<void()> draw;
  events.hotkey = [&](int id) {
    if (id != HOTKEY_ID || !self) return;
    const bool edit = self->input_mode() == InputMode::click_through;
    self->set_input_mode(edit ? InputMode::edit : InputMode::click_through);
    scene.set_edit(edit);
    draw();
  };
  // Without a compositor the pills cannot be translucent: the view shows the panel look instead.
  auto look_for = [&mode](const X11Window &w) { return w.translucent() || mode != "view" ? mode : "panel"; };
  events.translucency_changed = [&] {
    if (!self) return;
    demo_scene(scene, look_for(*self), self->measure());
    if (self->input_mode() == InputMode::edit) scene.set_edit(true);
    draw();
  };
  std::string error;
  auto win = X11Window::create({"", argv[1], "Veskar"}, events, &error);
  if (!win) {
    std::fprintf(stderr, "ui_demo_x11: %s\n", error.c_str());
    return 3;
  }
  self = win.get();
  if (!demo_scene(scene, look_for(*win), win->measure())) return 2;
  draw = [&] {
    const float s = win->scale();
    const SizeF size = scene.measure(win->measure());
    const int w = static_cast<int>(std::ceil(size.w * s)), h = static_cast<int>(std::ceil(size.h * s));
    std::vector<Rect> areas;
    Rect primary{};
    for (const ScreenInfo &si : win->screens()) {
      areas.push_back(si.work);
      if (si.primary) primary = si.work;
    }
    win->move(on_screen(60, 80, w, h, areas, primary));
    win->present(w, h, [&](Canvas &c) { scene.paint(c); });
    scene.clean();
  };
  HotkeyRegistry hotkeys(win->hotkey_host(), events.log);
  const veskar::overlay::Settings settings{};  // the default bindings
  hotkeys.sync(&settings);
  if (mode == "edit" || mode == "card") win->set_input_mode(InputMode::edit);
  draw();
  win->show();
  const Point p = win->position();
  const SizeF size = scene.measure(win->measure());
  std::printf("window=0x%lx rect=%d,%d,%d,%d translucent=%d\n", win->xid(), p.x, p.y,
              p.x + static_cast<int>(std::ceil(size.w * win->scale())),
              p.y + static_cast<int>(std::ceil(size.h * win->scale())), win->translucent() ? 1 : 0);
  std::fflush(stdout);
  win->run_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3])));
  hotkeys.unregister_all();
  return 0;
}
