// The overlay as a layer-shell surface of a Wayland compositor (KDE, sway and the other wlroots ones): on
// the overlay layer, so above fullscreen games by the compositor's own rule, anchored to its output's
// top-left corner with margins for the position; never the keyboard focus; click-through by an empty input
// region. Pixels are cairo frames in shared-memory buffers. Global hotkeys do not exist for Wayland
// clients: registration is refused and said so in the log. Owns its compositor connection. User interface
// thread only, except post().
//
// Coordinates: position(), move() and screens() are in the compositor's logical pixels (what a desktop
// calls screen coordinates); present() sizes and PointerEvent x/y are buffer pixels, scale() per logical
// pixel (the output's integer scale, or the fractional one where the compositor offers it).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ui/core/overlay_surface.h"

namespace veskar::overlay::ui {

class WaylandSurface : public OverlaySurface {
 public:
  struct Options {
    std::string display;  // empty: $WAYLAND_DISPLAY
    std::filesystem::path fonts_dir;
    std::string name_space = "veskar";  // the layer surface's namespace, for compositor rules
  };
  // Connects and learns the globals (hidden; show() maps it). Null, with the reason in *error, when there is
  // no compositor, it lacks the layer shell or shared memory, or the canvas has no fonts.
  static std::unique_ptr<WaylandSurface> create(const Options &options, SurfaceEvents events,
                                                std::string *error);
  ~WaylandSurface() override;
  WaylandSurface(const WaylandSurface &) = delete;
  WaylandSurface &operator=(const WaylandSurface &) = delete;

  void show() override;
  void hide() override;
  void move(Point top_left) override;
  Point position() const override;
  void set_input_mode(InputMode mode) override;
  InputMode input_mode() const override;
  bool keep_on_top() override;
  std::vector<ScreenInfo> screens() const override;
  float scale() const override;
  bool translucent() const override;
  const TextMeasure &measure() const override;
  bool present(int w, int h, const std::function<void(Canvas &)> &paint) override;
  HotkeyHost &hotkey_host() override;
  void post(std::function<void()> fn) override;

  // The loop, as X11Window's: events, posted work and the tick, waiting at most `max_wait`. False once
  // the connection is lost.
  bool pump(std::chrono::milliseconds max_wait);
  void run_until(std::chrono::steady_clock::time_point until);
  void stop();

  bool mapped() const;  // the compositor configured the layer surface and it shows a frame
  int frames() const;

 private:
  struct Impl;
  explicit WaylandSurface(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veskar::overlay::ui
