#include "ui/wayland/linux_surface.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ui/wayland/wayland_surface.h"
#include "ui/x11/x11_window.h"

namespace veskar::overlay::ui {
namespace {

// Forwards the portable interface to the surface it owns.
template <typename S>
class Owned : public LinuxSurface {
 public:
  Owned(std::unique_ptr<S> s, SurfaceKind kind) : s_(std::move(s)), kind_(kind) {}
  SurfaceKind kind() const override { return kind_; }
  bool pump(std::chrono::milliseconds max_wait) override { return s_->pump(max_wait); }
  void run_until(std::chrono::steady_clock::time_point until) override { s_->run_until(until); }
  void stop() override { s_->stop(); }
  void show() override { s_->show(); }
  void hide() override { s_->hide(); }
  void move(Point p) override { s_->move(p); }
  Point position() const override { return s_->position(); }
  void set_input_mode(InputMode mode) override { s_->set_input_mode(mode); }
  InputMode input_mode() const override { return s_->input_mode(); }
  bool keep_on_top() override { return s_->keep_on_top(); }
  std::vector<ScreenInfo> screens() const override { return s_->screens(); }
  float scale() const override { return s_->scale(); }
  bool translucent() const override { return s_->translucent(); }
  const TextMeasure &measure() const override { return s_->measure(); }
  bool present(int w, int h, const std::function<void(Canvas &)> &paint) override {
    return s_->present(w, h, paint);
  }
  HotkeyHost &hotkey_host() override { return s_->hotkey_host(); }
  void post(std::function<void()> fn) override { s_->post(std::move(fn)); }
  std::unique_ptr<DialogWindow> open_dialog(const std::string &title, Point at, DialogEvents events,
                                            std::string *error) override {
    if (kind_ == SurfaceKind::wayland_layer_shell) {
      if (error)
        *error = "the layer-shell surface has no dialogs yet; VESKAR_SURFACE=x11 (XWayland) offers them";
      return nullptr;
    }
    return s_->open_dialog(title, at, std::move(events), error);
  }

 private:
  std::unique_ptr<S> s_;
  SurfaceKind kind_;
};

}  // namespace

SurfaceKind choose_surface_kind(const char *wayland_display, bool has_layer_shell, const char *forced) {
  const std::string_view f = forced ? forced : "";
  if (f == "x11") return SurfaceKind::x11;
  if (!wayland_display || !*wayland_display) return SurfaceKind::x11;
  return has_layer_shell ? SurfaceKind::wayland_layer_shell : SurfaceKind::x11;
}

bool compositor_has_layer_shell(const std::string &wayland_display) {
  wl_display *d = wl_display_connect(wayland_display.empty() ? nullptr : wayland_display.c_str());
  if (!d) return false;
  bool found = false;
  wl_registry *reg = wl_display_get_registry(d);
  static const wl_registry_listener listener{
      [](void *data, wl_registry *, std::uint32_t, const char *iface, std::uint32_t version) {
        if (std::strcmp(iface, "zwlr_layer_shell_v1") == 0 && version >= 3) *static_cast<bool *>(data) = true;
      },
      [](void *, wl_registry *, std::uint32_t) {},
  };
  wl_registry_add_listener(reg, &listener, &found);
  if (wl_display_roundtrip(d) < 0) found = false;
  wl_registry_destroy(reg);
  wl_display_disconnect(d);
  return found;
}

std::unique_ptr<LinuxSurface> create_linux_surface(const LinuxSurfaceOptions &options, SurfaceEvents events,
                                                   std::string *error) {
  const char *env_wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string wayland = !options.wayland_display.empty() ? options.wayland_display
                              : env_wayland                    ? env_wayland
                                                               : "";
  const char *forced = std::getenv("VESKAR_SURFACE");
  const bool layer_shell = !wayland.empty() && (forced == nullptr || std::string_view(forced) != "x11") &&
                           compositor_has_layer_shell(wayland);
  const SurfaceKind kind = choose_surface_kind(wayland.c_str(), layer_shell, forced);
  auto log = events.log;
  if (kind == SurfaceKind::wayland_layer_shell) {
    if (log) log("overlay surface: Wayland layer shell on " + wayland);
    WaylandSurface::Options o;
    o.display = wayland;
    o.fonts_dir = options.fonts_dir;
    auto s = WaylandSurface::create(o, std::move(events), error);
    if (!s) return nullptr;
    return std::make_unique<Owned<WaylandSurface>>(std::move(s), kind);
  }
  if (log) {
    const char *why = forced && std::string_view(forced) == "x11" ? "VESKAR_SURFACE=x11"
                      : wayland.empty()                           ? "no Wayland session"
                                        : "the compositor has no layer shell; through XWayland";
    log(std::string("overlay surface: X11 (") + why + ")");
  }
  X11Window::Options o;
  o.display = options.x11_display;
  o.fonts_dir = options.fonts_dir;
  auto s = X11Window::create(o, std::move(events), error);
  if (!s) return nullptr;
  return std::make_unique<Owned<X11Window>>(std::move(s), kind);
}

}  // namespace veskar::overlay::ui
