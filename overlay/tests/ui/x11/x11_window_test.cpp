// The X11 window on a virtual display of the test's own with openbox managing it (and xcompmgr for the
// translucent case): clicks through the input shape, the stacking check against other clients' windows,
// hotkeys sent with xdotool, double presses and posted work, the screens and the scale, a compositor
// coming and going, and screenshots of both looks read back pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "demo_scene.h"
#include "pixels.h"
#include "ui/core/placement.h"
#include "ui/x11/cairo_canvas.h"
#include "ui/x11/x11_window.h"
#include "x_server.h"

namespace veskar::overlay::ui {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::XServer;

class X11WindowTest : public ::testing::Test {
 protected:
  void start(XServer::Kind kind) {
    std::string error;
    server = XServer::start(kind, &error);
    ASSERT_TRUE(server) << error;
    SurfaceEvents ev;
    ev.log = [this](const std::string &line) { log.push_back(line); };
    ev.hotkey = [this](int id) { hotkeys.push_back(id); };
    ev.screens_changed = [this] { ++screen_changes; };
    ev.translucency_changed = [this] { ++translucency_changes; };
    ev.pointer = [this](const PointerEvent &p) {
      if (p.kind != PointerEvent::Kind::move) presses.push_back(p);
    };
    win = X11Window::create({server->display(), UI_FONTS_DIR, "Veskar"}, ev, &error);
    ASSERT_TRUE(win) << error;
  }
  void TearDown() override { win.reset(); }

  // The demo scene drawn and shown at (x, y); returns its size in pixels.
  Point show_demo(const std::string &mode, Point at) {
    EXPECT_TRUE(demo_scene(scene, win->translucent() || mode != "view" ? mode : "panel", win->measure()));
    const SizeF size = scene.measure(win->measure());
    const Point px{static_cast<int>(std::ceil(size.w * win->scale())),
                   static_cast<int>(std::ceil(size.h * win->scale()))};
    win->move(at);
    EXPECT_TRUE(win->present(px.x, px.y, [&](Canvas &c) { scene.paint(c); }));
    win->show();
    pump(300ms);
    return px;
  }
  void pump(std::chrono::milliseconds d) { win->run_until(std::chrono::steady_clock::now() + d); }

  int stack_index(unsigned long w) { return server->stack_index(w); }

  std::unique_ptr<Child> other(const std::vector<std::string> &args, unsigned long *window = nullptr) {
    std::vector<std::string> argv{X11_OTHER_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    auto c = Child::start(argv, server->display());
    EXPECT_TRUE(c);
    const std::string ready = c ? c->wait_for("ready", 10s) : "";
    EXPECT_FALSE(ready.empty()) << args[0];
    if (window && !ready.empty()) *window = std::stoul(ready.substr(6), nullptr, 16);
    return c;
  }

  std::unique_ptr<XServer> server;
  std::unique_ptr<X11Window> win;
  Scene scene;
  std::vector<std::string> log;
  std::vector<int> hotkeys;
  std::vector<PointerEvent> presses;
  int screen_changes = 0;
  int translucency_changes = 0;
};

TEST_F(X11WindowTest, ClickThroughReachesTheWindowBelowAndEditModeTakesTheClick) {
  start(XServer::Kind::plain);
  auto below = other({"below", "100", "100", "500", "500"});
  const Point size = show_demo("view", {150, 150});
  const int cx = 150 + size.x / 2, cy = 150 + size.y / 2;
  ASSERT_EQ(server->run("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 1"),
            0);
  pump(200ms);
  EXPECT_EQ(below->line(3s), "click " + std::to_string(cx) + " " + std::to_string(cy));
  EXPECT_TRUE(presses.empty());

  win->set_input_mode(InputMode::edit);
  ASSERT_EQ(
      server->run("xdotool mousemove " + std::to_string(cx + 1) + " " + std::to_string(cy) + " click 1"), 0);
  pump(500ms);
  EXPECT_EQ(below->line(500ms), "") << "the overlay took the click";
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].kind, PointerEvent::Kind::press);
  EXPECT_EQ(presses[0].button, 1);
  EXPECT_NEAR(presses[0].x, size.x / 2 + 1, 1);
  EXPECT_EQ(presses[0].screen, (Point{cx + 1, cy}));
  EXPECT_EQ(presses[1].kind, PointerEvent::Kind::release);

  // Two quick presses are a double press (the card's slider resets on one); a third starts again.
  presses.clear();
  ASSERT_EQ(server->run("xdotool click --repeat 3 --delay 60 1"), 0);
  pump(300ms);
  std::vector<PointerEvent::Kind> kinds;
  for (const PointerEvent &p : presses)
    if (p.kind != PointerEvent::Kind::release) kinds.push_back(p.kind);
  EXPECT_EQ(kinds,
            (std::vector<PointerEvent::Kind>{PointerEvent::Kind::press, PointerEvent::Kind::double_press,
                                             PointerEvent::Kind::press}));

  // Work posted from another thread runs on the loop's.
  std::thread::id ran_on;
  std::thread poster([&] { win->post([&] { ran_on = std::this_thread::get_id(); }); });
  poster.join();
  pump(100ms);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  win->set_input_mode(InputMode::click_through);
  ASSERT_EQ(
      server->run("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy + 1) + " click 1"), 0);
  pump(200ms);
  EXPECT_FALSE(below->line(3s).empty()) << "back to click-through";
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(X11WindowTest, StacksAboveAFullscreenWindowOfAnotherClientWithoutTakingFocus) {
  start(XServer::Kind::plain);
  show_demo("view", {60, 80});
  // A managed fullscreen window that the window manager focuses stays below the unmanaged overlay.
  unsigned long game = 0;
  auto managed = other({"fullscreen"}, &game);
  pump(500ms);
  const std::string focus = server->output("xdotool getwindowfocus");
  EXPECT_GT(stack_index(win->xid()), stack_index(game));
  EXPECT_FALSE(win->keep_on_top());

  // A game's own unmanaged fullscreen window raised above the overlay: the next check raises it again.
  unsigned long cover = 0;
  auto over = other({"cover"}, &cover);
  ASSERT_GT(stack_index(cover), stack_index(win->xid()));
  pump(600ms);  // two or more ticks of the stacking rhythm
  EXPECT_GT(stack_index(win->xid()), stack_index(cover));
  EXPECT_EQ(server->output("xdotool getwindowfocus"), focus) << "the focus stayed with the game";

  // A small window above (a menu, a notification) is left alone.
  unsigned long small = 0;
  auto menu = other({"small"}, &small);
  EXPECT_FALSE(win->keep_on_top());
  pump(600ms);
  EXPECT_GT(stack_index(small), stack_index(win->xid()));
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(X11WindowTest, HotkeysFireOnceAndATakenBindingIsRetriedUntilFree) {
  start(XServer::Kind::plain);
  show_demo("view", {60, 80});
  // Not ctrl+alt+F1..F12: the server's keymap switches consoles with them and no client sees those keys.
  auto holder = other({"grab", "p"});
  HotkeyRegistry registry(win->hotkey_host(), [this](const std::string &line) { log.push_back(line); });
  // A binding the server keeps for itself is taken, and the user told why it will not fire.
  const Settings console = read_settings(Json{{"hotkey", "ctrl+alt+f2"}, {"radio_hotkey", "ctrl+shift+z"}});
  registry.sync(&console);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "hotkey ctrl+alt+f2 (id 1): Ctrl+Alt+F1 to F12 switch consoles and never reach a program; "
            "choose another binding");
  log.clear();

  const Settings settings = read_settings(Json{{"hotkey", "ctrl+alt+p"}, {"radio_hotkey", "ctrl+shift+z"}});
  registry.sync(&settings);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "hotkey ctrl+alt+p (id 1): RegisterHotKey failed, retrying");
  EXPECT_TRUE(registry.pending());

  ASSERT_EQ(server->run("xdotool key ctrl+shift+z"), 0);
  pump(300ms);
  EXPECT_EQ(hotkeys, std::vector<int>{RADIO_HOTKEY_ID});

  holder->kill();
  pump(200ms);
  registry.retry();
  EXPECT_FALSE(registry.pending());
  EXPECT_EQ(log.size(), 1u) << "the retry is quiet";
  hotkeys.clear();
  // A held key repeats presses; the hotkey fires once per press. Num Lock on does not hide it.
  ASSERT_EQ(server->run("xdotool keydown ctrl+alt+p sleep 0.6 keyup ctrl+alt+p"), 0);
  ASSERT_EQ(server->run("xdotool key Num_Lock key ctrl+alt+p key Num_Lock"), 0);
  pump(300ms);
  EXPECT_EQ(hotkeys, (std::vector<int>{HOTKEY_ID, HOTKEY_ID}));

  // Given back on close: another client can take it.
  registry.unregister_all();
  win.reset();
  auto taker = other({"grab", "p"});
  ASSERT_EQ(server->run("xdotool key ctrl+alt+p"), 0);
  EXPECT_EQ(taker->wait_for("key", 3s), "key") << "the other client has it now";
}

// The owner's part in a screen change, as the program does it: the saved place brought onto the screens.
Point place(const X11Window &win, Point wanted, Point size) {
  std::vector<Rect> areas;
  Rect primary{};
  for (const ScreenInfo &s : win.screens()) {
    areas.push_back(s.work);
    if (s.primary) primary = s.work;
  }
  return on_screen(wanted.x, wanted.y, size.x, size.y, areas, primary);
}

TEST_F(X11WindowTest, ScreensFollowXRandRAndPlacementKeepsTheWindowOnThem) {
  start(XServer::Kind::resizable);
  auto screens = win->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].monitor, (Rect{0, 0, 1600, 900}));
  EXPECT_TRUE(screens[0].primary);
  EXPECT_EQ(win->scale(), 1.f);
  const Point saved{1300, 500};
  const Point size = show_demo("view", saved);
  ASSERT_EQ(place(*win, saved, size), saved);

  // The monitor shrinks under the window: the change is reported and the window comes back onto it.
  pump(300ms);  // the window manager's own start-up changes (its work area) come first
  const int before = screen_changes;
  ASSERT_EQ(server->run("xrandr -s 1024x768"), 0);
  for (int i = 0; i < 30 && win->screens()[0].monitor.right != 1024; ++i) pump(100ms);
  EXPECT_GT(screen_changes, before);
  screens = win->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].monitor, (Rect{0, 0, 1024, 768}));
  const Point p = place(*win, saved, size);
  EXPECT_EQ(p, (Point{1024 - size.x, std::min(saved.y, 768 - size.y)}));
  win->move(p);
  pump(100ms);
  const auto a = server->attributes(win->xid());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->x, p.x);
  EXPECT_EQ(a->y, p.y);
  EXPECT_TRUE(a->override_redirect);
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(X11WindowTest, TranslucentPillsUnderACompositorShowTheDesktopThrough) {
  start(XServer::Kind::composited);
  ASSERT_TRUE(win->translucent());
  auto desk = other({"below", "0", "0", "1920", "1080", "c03050"});  // a colour no pill has
  const Point size = show_demo("view", {60, 80});
  pump(500ms);  // the compositor's next frame
  SurfacePtr shot = server->screenshot("view");
  EXPECT_GT(test::count_near(shot.get(), 60, 80, size.x, size.y, test::hex("#00f0ff"), 20), 40)
      << "talk colour";
  EXPECT_GT(test::count_near(shot.get(), 60, 80, size.x, size.y, test::hex("#e8252c"), 20), 20)
      << "muted icon";
  EXPECT_GT(test::count_near(shot.get(), 60, 80, size.x, size.y, test::hex("#c03050"), 4),
            size.x * size.y / 20)
      << "the desktop untouched around the pills";
  // Inside a pill the desktop's red tints the dark background.
  int tinted = 0;
  for (int y = 80; y < 80 + size.y; ++y)
    for (int x = 60; x < 60 + size.x; ++x) {
      const test::Px p = test::pixel(shot.get(), x, y);
      tinted += p.r > 20 && p.r < 0xc0 - 20 && p.r > p.g + 10;
    }
  EXPECT_GT(tinted, size.x * size.y / 20);

  win->set_input_mode(InputMode::edit);
  Scene edit;
  ASSERT_TRUE(demo_scene(edit, "edit", win->measure()));
  const SizeF es = edit.measure(win->measure());
  ASSERT_TRUE(win->present(static_cast<int>(std::ceil(es.w)), static_cast<int>(std::ceil(es.h)),
                           [&](Canvas &c) { edit.paint(c); }));
  pump(500ms);
  SurfacePtr eshot = server->screenshot("edit");
  const RectF done = tool_button_rect(ToolButton::done);
  EXPECT_GT(test::count_near(eshot.get(), 60 + static_cast<int>(done.x), 80 + static_cast<int>(done.y),
                             static_cast<int>(done.w), static_cast<int>(done.h), test::hex("#00f0ff"), 40),
            15)
      << "edit toolbar with its accent Done button";
  EXPECT_TRUE(log.empty()) << log.front();
}

// A desktop that scales its screen says so in Xft.dpi; the window's scale follows, and with it the size
// of what it draws.
TEST_F(X11WindowTest, ScaleFollowsTheDesktopsDpi) {
  start(XServer::Kind::plain);
  const Point one = show_demo("view", {60, 80});
  EXPECT_EQ(win->scale(), 1.f);
  const int before = screen_changes;
  ASSERT_EQ(server->run("sh -c \"echo 'Xft.dpi: 192' | xrdb -merge\""), 0);
  for (int i = 0; i < 30 && win->scale() == 1.f; ++i) pump(100ms);
  EXPECT_EQ(win->scale(), 2.f);
  EXPECT_GT(screen_changes, before);
  const Point two = show_demo("view", {60, 80});
  EXPECT_NEAR(two.x, 2 * one.x, 2);
  EXPECT_NEAR(two.y, 2 * one.y, 2);
}

// A compositor started after the overlay (an autostart order) and stopped again: the window follows with
// the other visual and keeps its place, its stacking and its click-through shape.
TEST_F(X11WindowTest, FollowsACompositorThatStartsAndStops) {
  start(XServer::Kind::plain);
  unsigned long desk = 0;
  auto below = other({"below", "0", "0", "1920", "1080"}, &desk);
  const Point size = show_demo("view", {60, 80});
  ASSERT_FALSE(win->translucent());
  const unsigned long opaque = win->xid();
  auto compositor = Child::start({"xcompmgr"}, server->display());
  ASSERT_TRUE(compositor);
  for (int i = 0; i < 50 && translucency_changes == 0; ++i) pump(100ms);
  ASSERT_EQ(translucency_changes, 1);
  EXPECT_TRUE(win->translucent());
  EXPECT_NE(win->xid(), opaque) << "a window of the 32-bit visual";
  const auto a = server->attributes(win->xid());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->x, 60);
  EXPECT_EQ(a->y, 80);
  EXPECT_TRUE(a->viewable) << "shown again";
  EXPECT_GT(stack_index(win->xid()), stack_index(desk));
  const std::string at = std::to_string(60 + size.x / 2) + " " + std::to_string(80 + size.y / 2);
  ASSERT_EQ(server->run("xdotool mousemove " + at + " click 1"), 0);
  EXPECT_EQ(below->line(3s), "click " + at) << "still click-through";

  compositor->kill();
  for (int i = 0; i < 50 && translucency_changes == 1; ++i) pump(100ms);
  EXPECT_EQ(translucency_changes, 2);
  EXPECT_FALSE(win->translucent());
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(X11WindowTest, WithoutACompositorTheWindowIsOpaqueAndDrawsThePanel) {
  start(XServer::Kind::plain);
  EXPECT_FALSE(win->translucent());
  auto desk = other({"below", "0", "0", "1920", "1080", "c03050"});
  const Point size = show_demo("view", {60, 80});  // the demo draws the panel look here
  SurfacePtr shot = server->screenshot("opaque");
  EXPECT_EQ(test::count_near(shot.get(), 60, 80, size.x, size.y, test::hex("#c03050"), 4), 0)
      << "no desktop shows through the opaque window";
  EXPECT_GT(test::count_near(shot.get(), 60, 80, size.x, size.y, test::hex("#00f0ff"), 20), 40);
}

}  // namespace
}  // namespace veskar::overlay::ui
