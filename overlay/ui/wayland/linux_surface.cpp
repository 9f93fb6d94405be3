/*
 * Chooses between Wayland and X11 for the overlay and wraps the surface it creates in the
 * LinuxSurface interface. create_linux_surface settles the display name, probes the compositor
 * over a short connection of its own and lets choose_surface_kind decide. An X11 window gets the
 * plain forwarding wrapper. A layer-shell surface gets one that also keeps a second connection, to
 * X11, for dialogs, and therefore runs its own pump and loop.
 */
#include "ui/wayland/linux_surface.h"

#include <wayland-client.h>

#include <algorithm>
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
    return s_->open_dialog(title, at, std::move(events), error);
  }

 protected:
  // Must not be null, since the forwards use it unchecked; create_linux_surface returns before
  // wrapping a surface that failed.
  std::unique_ptr<S> s_;
  SurfaceKind kind_;
};

// The layer-shell surface, whose dialogs are X11 windows through XWayland: the layer shell has no
// ordinary windows, and the compositor's own would need a reader of its keyboard maps. The connection is
// made with the first dialog and pumped beside the compositor's while dialogs are open, so their keys
// wait at most DIALOG_PUMP_MS.
class LayerShell : public Owned<WaylandSurface> {
 public:
  static constexpr std::chrono::milliseconds DIALOG_PUMP_MS{15};

  LayerShell(std::unique_ptr<WaylandSurface> s, std::string x11_display, std::filesystem::path fonts,
             std::function<void(const std::string &)> log)
      : Owned(std::move(s), SurfaceKind::wayland_layer_shell),
        x11_display_(std::move(x11_display)),
        fonts_(std::move(fonts)),
        log_(std::move(log)) {}

  std::unique_ptr<DialogWindow> open_dialog(const std::string &title, Point at, DialogEvents events,
                                            std::string *error) override {
    // Made once and shared by later dialogs. It is null again after a failed attempt or a lost
    // connection, so the next dialog tries anew.
    if (!host_) {
      const char *env = std::getenv("DISPLAY");
      // $DISPLAY counts only when no display name was given, and an empty value is treated like an
      // unset one.
      if (x11_display_.empty() && (!env || !*env)) {
        if (error) *error = "the layer shell has no dialogs, and no XWayland ($DISPLAY) runs for them";
        return nullptr;
      }
      X11Window::Options o;
      o.display = x11_display_;
      o.fonts_dir = fonts_;
      // Only the log is passed on: this X11 window serves as the dialogs' host and is not shown
      // from here.
      SurfaceEvents ev;
      ev.log = log_;
      host_ = X11Window::create(o, std::move(ev), error);
      if (!host_) return nullptr;
    }
    return host_->open_dialog(title, at, std::move(events), error);
  }

  bool pump(std::chrono::milliseconds max_wait) override {
    // Without open dialogs the X11 connection is not pumped and the caller's wait stays whole.
    if (host_ && host_->has_dialogs()) {
      // A wait of 0 takes what is there, leaving the waiting to the compositor's pump below.
      if (!host_->pump(std::chrono::milliseconds(0))) host_.reset();  // XWayland went: its dialogs with it
      // A wait of 1000 ms becomes 15 here, because the compositor's pump is not woken by the X11
      // connection.
      max_wait = std::min(max_wait, DIALOG_PUMP_MS);
    }
    // Only the compositor's answer reaches the caller, so losing XWayland does not end the
    // overlay's loop.
    return s_->pump(max_wait);
  }

  // The loop of the surface, with the dialogs' connection in it.
  void run_until(std::chrono::steady_clock::time_point until) override {
    // Cleared on entry: a stop() ends the loop that is running, not one started later.
    stopped_ = false;
    // The surface's own run_until would not go through the pump above, and open dialogs would get
    // no events.
    while (!stopped_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      // The cast drops fractions: with 0.4 ms left it gives 0, and the loop would spin without
      // waiting. The added millisecond makes that a wait of 1.
      if (!pump(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                std::chrono::milliseconds(1)))
        break;
    }
  }
  void stop() override {
    // This flag is what the loop above tests; the surface is told as well.
    stopped_ = true;
    s_->stop();
  }

 private:
  std::string x11_display_;
  std::filesystem::path fonts_;
  std::function<void(const std::string &)> log_;
  // Destroyed before the Wayland surface, as a derived class's members go before its base's.
  std::unique_ptr<X11Window> host_;
  bool stopped_ = false;
};

}  // namespace

// Decides from its arguments alone, without reading the environment. A forced "x11" wins over
// everything; any other forced value has no effect, so "wayland" without a layer shell still gives
// X11.
SurfaceKind choose_surface_kind(const char *wayland_display, bool has_layer_shell, const char *forced) {
  const std::string_view f = forced ? forced : "";
  if (f == "x11") return SurfaceKind::x11;
  if (!wayland_display || !*wayland_display) return SurfaceKind::x11;
  return has_layer_shell ? SurfaceKind::wayland_layer_shell : SurfaceKind::x11;
}

bool compositor_has_layer_shell(const std::string &wayland_display) {
  // A null name lets the Wayland library pick the display from the environment.
  wl_display *d = wl_display_connect(wayland_display.empty() ? nullptr : wayland_display.c_str());
  if (!d) return false;
  bool found = false;
  wl_registry *reg = wl_display_get_registry(d);
  // Static because the registry keeps a pointer to the listener, not a copy.
  static const wl_registry_listener listener{
      [](void *data, wl_registry *, std::uint32_t, const char *iface, std::uint32_t version) {
        // A layer shell older than version 3 counts as none.
        if (std::strcmp(iface, "zwlr_layer_shell_v1") == 0 && version >= 3) *static_cast<bool *>(data) = true;
      },
      [](void *, wl_registry *, std::uint32_t) {},
  };
  wl_registry_add_listener(reg, &listener, &found);
  // The server announces its globals before it answers the roundtrip, so one is enough to know. A
  // failed one gives false even if the name had been seen.
  if (wl_display_roundtrip(d) < 0) found = false;
  // The registry belongs to the connection and has to go before it.
  wl_registry_destroy(reg);
  wl_display_disconnect(d);
  return found;
}

std::unique_ptr<LinuxSurface> create_linux_surface(const LinuxSurfaceOptions &options, SurfaceEvents events,
                                                   std::string *error) {
  const char *env_wayland = std::getenv("WAYLAND_DISPLAY");
  // A name in the options beats the environment; with neither, the empty string means no Wayland
  // session.
  const std::string wayland = !options.wayland_display.empty() ? options.wayland_display
                              : env_wayland                    ? env_wayland
                                                               : "";
  const char *forced = std::getenv("VESKAR_SURFACE");
  // The probe opens a connection, so it is skipped where its answer could not matter: without a
  // display name or with X11 forced.
  const bool layer_shell = !wayland.empty() && (forced == nullptr || std::string_view(forced) != "x11") &&
                           compositor_has_layer_shell(wayland);
  const SurfaceKind kind = choose_surface_kind(wayland.c_str(), layer_shell, forced);
  // Copied because events is moved into the surface, while the log is still needed for LayerShell.
  auto log = events.log;
  if (kind == SurfaceKind::wayland_layer_shell) {
    if (log) log("overlay surface: Wayland layer shell on " + wayland);
    WaylandSurface::Options o;
    o.display = wayland;
    o.fonts_dir = options.fonts_dir;
    auto s = WaylandSurface::create(o, std::move(events), error);
    // A layer-shell surface that cannot be created is an error for the caller; X11 is not tried in
    // its place.
    if (!s) return nullptr;
    return std::make_unique<LayerShell>(std::move(s), options.x11_display, options.fonts_dir, log);
  }
  if (log) {
    // The reasons are tested in the order choose_surface_kind decides, so the log names the one
    // that settled it.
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
