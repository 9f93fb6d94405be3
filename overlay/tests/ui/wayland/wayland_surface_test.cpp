// The layer-shell surface under a headless sway of the test's own: where it maps and that it lies above the
// top layer, the input region (a virtual pointer's click falls through to another client in click-through
// mode and reaches the overlay in edit mode), the output's scale, hiding, the refused hotkeys, and the
// choice between Wayland and X11. Screenshots by grim, read back pixel by pixel.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "sway.h"
#include "tests/ui/x11/pixels.h"
#include "ui/wayland/linux_surface.h"
#include "ui/wayland/wayland_surface.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace veskar::overlay::ui {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::Sway;

const Color RED{1, 0, 0, 1};
const Color GREEN{0, 1, 0, 1};  // the other client's colour, 00ff00

// A pointer device of the test's own on the compositor's seat (the headless seat has none otherwise).
class VirtualPointer {
 public:
  explicit VirtualPointer(const std::string &socket) {
    display_ = wl_display_connect(socket.c_str());
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    wl_display_roundtrip(display_);
    if (manager_) pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
    wl_display_roundtrip(display_);
  }
  ~VirtualPointer() {
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy *>(manager_));
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }
  bool ok() const { return pointer_ != nullptr; }
  void move(int x, int y) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, ++time_, static_cast<std::uint32_t>(x),
                                            static_cast<std::uint32_t>(y), 1280, 720);
    zwlr_virtual_pointer_v1_frame(pointer_);
    wl_display_roundtrip(display_);
  }
  void click() {
    for (auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
      zwlr_virtual_pointer_v1_button(pointer_, ++time_, BTN_LEFT, state);
      zwlr_virtual_pointer_v1_frame(pointer_);
    }
    wl_display_roundtrip(display_);
  }

 private:
  static const wl_registry_listener listener;
  wl_display *display_ = nullptr;
  wl_registry *registry_ = nullptr;
  zwlr_virtual_pointer_manager_v1 *manager_ = nullptr;
  zwlr_virtual_pointer_v1 *pointer_ = nullptr;
  std::uint32_t time_ = 1000;
};

const wl_registry_listener VirtualPointer::listener{
    [](void *d, wl_registry *r, std::uint32_t name, const char *iface, std::uint32_t) {
      if (std::string_view(iface) == zwlr_virtual_pointer_manager_v1_interface.name)
        static_cast<VirtualPointer *>(d)->manager_ = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    },
    [](void *, wl_registry *, std::uint32_t) {},
};

class WaylandSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sway = Sway::start(&error);
    ASSERT_TRUE(sway) << error;
    SurfaceEvents ev;
    ev.log = [this](const std::string &line) { log.push_back(line); };
    ev.screens_changed = [this] { ++screen_changes; };
    ev.pointer = [this](const PointerEvent &p) {
      if (p.kind != PointerEvent::Kind::move) presses.push_back(p);
    };
    surface = WaylandSurface::create({sway->socket(), UI_FONTS_DIR, "veskar"}, ev, &error);
    ASSERT_TRUE(surface) << error;
  }
  void TearDown() override {
    surface.reset();
    sway.reset();
  }

  void pump(std::chrono::milliseconds d) { surface->run_until(std::chrono::steady_clock::now() + d); }
  // Pumps the surface until `done` or two seconds.
  template <typename F>
  bool pump_until(F done) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!done() && std::chrono::steady_clock::now() < end) surface->pump(20ms);
    return done();
  }

  // A solid red w x h (buffer pixels) frame at `at`, shown.
  void show_red(Point at, int w, int h) {
    surface->move(at);
    ASSERT_TRUE(surface->present(w, h, [&](Canvas &c) {
      c.fill_round_rect({0, 0, w / surface->scale(), h / surface->scale()}, 0, RED);
    }));
    surface->show();
    ASSERT_TRUE(pump_until([&] { return surface->mapped(); }));
    pump(100ms);
  }

  // Red exactly over the box (in screenshot pixels), and not one pixel beyond it on each side.
  void expect_red_box(cairo_surface_t *shot, int x, int y, int w, int h) {
    ASSERT_TRUE(shot);
    EXPECT_EQ(test::count_near(shot, x, y, w, h, RED, 8), w * h);
    EXPECT_EQ(test::count_near(shot, x - 1, y - 1, w + 2, h + 2, RED, 8), w * h);
  }

  std::unique_ptr<Child> other_client(const char *layer) {
    auto c = sway->client({WAYLAND_OTHER_CLIENT, layer, "00ff00"});
    EXPECT_TRUE(c);
    EXPECT_EQ(c->wait_for("ready", 10s), "ready");
    return c;
  }

  std::unique_ptr<Sway> sway;
  std::unique_ptr<WaylandSurface> surface;
  std::vector<std::string> log;
  std::vector<PointerEvent> presses;
  int screen_changes = 0;
};

TEST_F(WaylandSurfaceTest, MapsOnTheOverlayLayerAtItsPositionAndMoves) {
  // A client covering the output on the top layer (where fullscreen windows sit) stays beneath the overlay.
  auto other = other_client("top");
  ASSERT_EQ(surface->screens().size(), 1u);
  EXPECT_EQ(surface->screens()[0].monitor.width(), 1280);
  EXPECT_EQ(surface->screens()[0].monitor.height(), 720);
  EXPECT_EQ(surface->scale(), 1.0f);
  EXPECT_TRUE(surface->translucent());
  EXPECT_FALSE(surface->keep_on_top());  // the layer keeps it there; nothing to raise

  show_red({200, 150}, 120, 60);
  auto shot = sway->screenshot("placed");
  expect_red_box(shot.get(), 200, 150, 120, 60);
  EXPECT_GT(test::count_near(shot.get(), 0, 0, 100, 100, GREEN, 8), 9900);

  // A move keeps the frame; a new size follows the next frame.
  surface->move({900, 500});
  pump(200ms);
  expect_red_box(sway->screenshot("moved").get(), 900, 500, 120, 60);
  // Frames drawn faster than the loop runs (the compositor still holds the earlier ones) all show; the last
  // one stays.
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(surface->present(80, 40,
                                 [&](Canvas &c) {
                                   c.fill_round_rect({0, 0, 80, 40}, 0, i % 2 ? RED : GREEN);
                                 }))
        << i << " " << (log.empty() ? "" : log.back());
  pump(200ms);
  expect_red_box(sway->screenshot("resized").get(), 900, 500, 80, 40);

  // Hidden, the other client shows through; shown again, in the same place.
  surface->hide();
  pump(200ms);
  shot = sway->screenshot("hidden");
  EXPECT_EQ(test::count_near(shot.get(), 900, 500, 80, 40, RED, 8), 0);
  EXPECT_EQ(test::count_near(shot.get(), 900, 500, 80, 40, GREEN, 8), 80 * 40);
  surface->show();
  ASSERT_TRUE(pump_until([&] { return surface->mapped(); }));
  pump(200ms);
  expect_red_box(sway->screenshot("shown-again").get(), 900, 500, 80, 40);

  // Half-transparent pixels blend with what lies below (premultiplied, in the byte order the compositor
  // reads), and transparent ones leave it as it is.
  ASSERT_TRUE(surface->present(80, 40, [&](Canvas &c) {
    c.fill_round_rect({0, 0, 40, 40}, 0, RED.with_alpha(0.5f));
  }));
  pump(200ms);
  shot = sway->screenshot("translucent");
  ASSERT_TRUE(shot);
  EXPECT_EQ(test::count_near(shot.get(), 900, 500, 40, 40, Color{0.5f, 0.5f, 0, 1}, 4), 40 * 40);
  EXPECT_EQ(test::count_near(shot.get(), 940, 500, 40, 40, GREEN, 0), 40 * 40);
}

TEST_F(WaylandSurfaceTest, ClicksFallThroughUntilEditMode) {
  auto other = other_client("top");
  VirtualPointer vp(sway->socket());
  ASSERT_TRUE(vp.ok());
  show_red({200, 150}, 120, 60);
  ASSERT_EQ(surface->input_mode(), InputMode::click_through);

  // Clicks inside the overlay's box; each step gives the seat's new pointer time to reach both clients.
  auto click_at = [&](int x, int y) {
    vp.move(x - 1, y);
    pump(50ms);
    vp.move(x, y);
    pump(50ms);
    vp.click();
  };
  // The other client says it is ready before the compositor has given it the pointer focus for the first
  // time: on a busy machine the first click can go to no one, so it is sent again until one arrives.
  std::string got;
  for (int attempt = 0; attempt < 5 && got.empty(); ++attempt) {
    click_at(250, 170);
    got = other->wait_for("press", 2s);
  }
  EXPECT_EQ(got, "press 250 170");
  while (!other->wait_for("press", 300ms).empty()) {
  }  // a late answer to an earlier try
  pump(100ms);
  EXPECT_TRUE(presses.empty());

  surface->set_input_mode(InputMode::edit);
  pump(100ms);
  click_at(260, 180);
  ASSERT_TRUE(pump_until([&] { return presses.size() >= 2; }));
  EXPECT_EQ(presses[0].kind, PointerEvent::Kind::press);
  EXPECT_EQ(presses[0].button, 1);
  EXPECT_FLOAT_EQ(presses[0].x, 60);
  EXPECT_FLOAT_EQ(presses[0].y, 30);
  EXPECT_EQ(presses[0].screen, (Point{260, 180}));
  EXPECT_EQ(presses[1].kind, PointerEvent::Kind::release);
  EXPECT_EQ(other->wait_for("press", 300ms), "");
  // A second click on the spot at once is a double press.
  vp.click();
  ASSERT_TRUE(pump_until([&] { return presses.size() >= 4; }));
  EXPECT_EQ(presses[2].kind, PointerEvent::Kind::double_press);
  EXPECT_EQ(presses[3].kind, PointerEvent::Kind::release);
  // Outside the overlay the other client still gets its clicks.
  click_at(600, 400);
  EXPECT_EQ(other->wait_for("press", 3s), "press 600 400");

  // Back to click-through: the overlay lets go of its box again.
  presses.clear();
  surface->set_input_mode(InputMode::click_through);
  pump(100ms);
  click_at(230, 160);
  EXPECT_EQ(other->wait_for("press", 3s), "press 230 160");
  pump(100ms);
  EXPECT_TRUE(presses.empty());
}

TEST_F(WaylandSurfaceTest, FollowsTheOutputScale) {
  ASSERT_FALSE(sway->msg("output HEADLESS-1 scale 2").empty());
  ASSERT_TRUE(pump_until([&] { return surface->scale() == 2.0f; }));
  EXPECT_GE(screen_changes, 1);
  ASSERT_EQ(surface->screens().size(), 1u);
  EXPECT_EQ(surface->screens()[0].monitor.width(), 640);  // logical pixels
  // 120x60 logical at (100, 50): 240x120 buffer pixels, which grim shows at the output's device size.
  show_red({100, 50}, 240, 120);
  auto shot = sway->screenshot("scale-2");
  ASSERT_TRUE(shot);
  ASSERT_EQ(cairo_image_surface_get_width(shot.get()), 1280);
  expect_red_box(shot.get(), 200, 100, 240, 120);

  // An odd size under scale 2 still shows (the compositor refuses a buffer that is not a multiple of it).
  ASSERT_TRUE(surface->present(241, 121, [&](Canvas &c) {
    c.fill_round_rect({0, 0, 120.5f, 60.5f}, 0, RED);
  }));
  pump(200ms);
  ASSERT_TRUE(surface->pump(0ms));
  shot = sway->screenshot("scale-2-odd");
  ASSERT_TRUE(shot);
  EXPECT_EQ(test::count_near(shot.get(), 200, 100, 241, 121, RED, 8), 241 * 121);
  EXPECT_EQ(test::count_near(shot.get(), 199, 99, 244, 124, RED, 8), 241 * 121);
}

TEST_F(WaylandSurfaceTest, FollowsItsPositionAcrossOutputs) {
  ASSERT_FALSE(sway->msg("create_output").empty());  // HEADLESS-2, 1920x1080 right of the first
  // sway adds it at the origin first and then lays it out beside the first one.
  auto second = [&] {
    for (const ScreenInfo &s : surface->screens())
      if (s.monitor.left == 1280) return s.monitor;
    return Rect{};
  };
  ASSERT_TRUE(pump_until([&] { return second().width() > 0; }));
  EXPECT_GE(screen_changes, 1);
  EXPECT_EQ(surface->screens().size(), 2u);
  EXPECT_EQ(second().width(), 1920);
  EXPECT_EQ(second().top, 0);

  // A layer surface belongs to one output: placed on the second one, it is made there.
  show_red({1280 + 100, 200}, 120, 60);
  expect_red_box(sway->screenshot("second-output").get(), 1380, 200, 120, 60);
  surface->move({50, 60});
  ASSERT_TRUE(pump_until([&] { return surface->mapped(); }));
  pump(200ms);
  expect_red_box(sway->screenshot("back-to-first").get(), 50, 60, 120, 60);

  // (An output going away cannot be tried here: this sway cannot disable a headless output.)
}

TEST_F(WaylandSurfaceTest, RefusesHotkeysAndSaysWhy) {
  HotkeyRegistry registry(surface->hotkey_host(), [this](const std::string &l) { log.push_back(l); });
  const veskar::overlay::Settings settings =
      veskar::overlay::read_settings(veskar::overlay::Json{{"hotkey", "ctrl+shift+x"}});
  registry.sync(&settings);
  EXPECT_TRUE(registry.pending());
  registry.retry();  // the retry is refused again without repeating the explanation
  int explained = 0;
  for (const auto &l : log) explained += l.find("Wayland gives no program global keys") != std::string::npos;
  EXPECT_EQ(explained, 2);  // one per binding (the registry holds two)
}

TEST_F(WaylandSurfaceTest, RunsWorkPostedFromAnotherThread) {
  int ran = 0;
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) surface->post([&] { ++ran; });
    surface->post([&] { surface->stop(); });
  });
  surface->run_until(std::chrono::steady_clock::now() + 10s);  // returns at the stop, long before
  other.join();
  pump(10ms);
  EXPECT_EQ(ran, 100);
}

TEST_F(WaylandSurfaceTest, ReportsTheCompositorGoingAway) {
  show_red({10, 10}, 20, 20);
  sway.reset();
  bool alive = true;
  for (int i = 0; i < 100 && alive; ++i) alive = surface->pump(20ms);
  EXPECT_FALSE(alive);
  EXPECT_FALSE(surface->pump(0ms));  // and stays lost
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("Wayland connection ended"), std::string::npos) << log.back();
  surface->set_input_mode(InputMode::edit);  // calls on a lost connection do no harm
  surface->present(20, 20, [](Canvas &) {});
}

TEST(WaylandSurfaceChoice, PicksWaylandOnlyWithALayerShell) {
  struct Case {
    const char *wayland_display;
    bool layer_shell;
    const char *forced;
    SurfaceKind want;
  } cases[] = {
      {"wayland-1", true, nullptr, SurfaceKind::wayland_layer_shell},
      {"wayland-1", false, nullptr, SurfaceKind::x11},  // GNOME: through XWayland
      {"", true, nullptr, SurfaceKind::x11},
      {nullptr, false, nullptr, SurfaceKind::x11},
      {"wayland-1", true, "x11", SurfaceKind::x11},
      {"wayland-1", false, "wayland", SurfaceKind::x11},  // forcing cannot make up for a missing layer shell
      {"wayland-1", true, "bogus", SurfaceKind::wayland_layer_shell},
  };
  for (const Case &c : cases)
    EXPECT_EQ(choose_surface_kind(c.wayland_display, c.layer_shell, c.forced), c.want)
        << (c.wayland_display ? c.wayland_display : "(unset)") << " " << c.layer_shell << " "
        << (c.forced ? c.forced : "");
}

TEST(WaylandSurfaceChoice, AsksTheCompositorAndMakesTheLayerSurface) {
  std::string error;
  auto sway = Sway::start(&error);
  ASSERT_TRUE(sway) << error;
  const std::string socket = sway->socket();
  EXPECT_TRUE(compositor_has_layer_shell(socket));
  EXPECT_FALSE(compositor_has_layer_shell(sway->runtime_dir() + "/no-such-socket"));

  std::vector<std::string> log;
  SurfaceEvents ev;
  ev.log = [&](const std::string &l) { log.push_back(l); };
  LinuxSurfaceOptions options;
  options.fonts_dir = UI_FONTS_DIR;
  options.wayland_display = socket;
  unsetenv("VESKAR_SURFACE");
  auto s = create_linux_surface(options, ev, &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->kind(), SurfaceKind::wayland_layer_shell);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("layer shell"), std::string::npos);

  // Without any display at all the X11 window is tried, and its failure is reported, not hidden.
  options.wayland_display.clear();
  options.x11_display = ":9999";
  const char *saved = std::getenv("WAYLAND_DISPLAY");
  const std::string keep = saved ? saved : "";
  unsetenv("WAYLAND_DISPLAY");
  error.clear();
  EXPECT_FALSE(create_linux_surface(options, ev, &error));
  EXPECT_NE(error.find(":9999"), std::string::npos) << error;
  if (saved) setenv("WAYLAND_DISPLAY", keep.c_str(), 1);
}

// The prompt and the settings form on a layer-shell session: X11 windows through the session's X server
// (XWayland; an Xvfb of the test's own here), their keys read while the layer surface's loop runs.
TEST(WaylandSurfaceDialogs, OpenOnTheSessionsXServerAndTakeItsKeysInTheLoop) {
  std::string error;
  auto sway = Sway::start(&error);
  ASSERT_TRUE(sway) << error;
  auto x = test::XServer::start(test::XServer::Kind::plain, &error);
  ASSERT_TRUE(x) << error;
  LinuxSurfaceOptions options;
  options.fonts_dir = UI_FONTS_DIR;
  options.wayland_display = sway->socket();
  options.x11_display = x->display();
  unsetenv("VESKAR_SURFACE");
  auto s = create_linux_surface(options, {}, &error);
  ASSERT_TRUE(s) << error;
  ASSERT_EQ(s->kind(), SurfaceKind::wayland_layer_shell);

  std::string typed;
  bool enter = false;
  DialogEvents ev;
  ev.key = [&](const KeyInput &k) {
    typed += k.text;
    if (k.vk == VK_KEY_ENTER) {
      enter = true;
      s->stop();
    }
  };
  auto dialog = s->open_dialog("Nickname for Ann", {100, 100}, ev, &error);
  ASSERT_TRUE(dialog) << error;
  ASSERT_TRUE(dialog->present(320, 120, [](Canvas &c) {
    c.fill_round_rect({0, 0, 320, 120}, 0, {0.2f, 0.2f, 0.2f, 1});
  }));
  // The loop runs on this thread; xdotool waits for the focus and types from another.
  std::atomic<bool> focused{false};
  std::thread typist([&] {
    for (int i = 0; i < 300 && !focused; ++i) {
      focused = std::stoul("0" + x->output("xdotool getwindowfocus")) == dialog->id();
      if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // xdotool lends each letter outside the layout the same spare key in turn: slowly, so each press
    // is read (within DIALOG_PUMP_MS) before the key means the next letter.
    x->run("LC_ALL=C.UTF-8 xdotool type --delay 200 'Жук'");
    x->run("xdotool key Return");
  });
  s->run_until(std::chrono::steady_clock::now() + std::chrono::seconds(40));
  typist.join();
  EXPECT_TRUE(focused) << "the dialog takes the keyboard";
  EXPECT_TRUE(enter) << "Enter arrived while the layer surface's loop ran";
  EXPECT_EQ(typed, "Жук");
}

}  // namespace
}  // namespace veskar::overlay::ui
