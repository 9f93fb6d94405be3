// Which window system the overlay uses on Linux, and the surface made for it: the layer-shell surface when
// the session is Wayland and its compositor offers the layer shell (KDE, sway and the other wlroots ones),
// else the X11 window (plain X, or XWayland where the compositor has no layer shell, as GNOME's). On the
// layer shell the dialogs are X11 windows through the session's XWayland, pumped in the same loop. Whoever
// makes the surface owns it and runs its loop on the user interface thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ui/core/overlay_surface.h"

namespace veskar::overlay::ui {

enum class SurfaceKind { wayland_layer_shell, x11 };

// The rule on its own. `forced` is $VESKAR_SURFACE ("x11" or "wayland"; anything else is no choice):
// x11 always wins, as it is the one path with working hotkeys under XWayland; wayland still needs the
// layer shell, which nothing can replace.
SurfaceKind choose_surface_kind(const char *wayland_display, bool compositor_has_layer_shell,
                                const char *forced);

// Asks the compositor at `wayland_display` (empty: $WAYLAND_DISPLAY) whether it offers zwlr_layer_shell_v1.
// False when there is no compositor to ask.
bool compositor_has_layer_shell(const std::string &wayland_display);

// A surface with the loop the owner runs.
class LinuxSurface : public OverlaySurface {
 public:
  virtual SurfaceKind kind() const = 0;
  // Events, posted work and the tick, waiting at most `max_wait`; false once the display is lost.
  virtual bool pump(std::chrono::milliseconds max_wait) = 0;
  virtual void run_until(std::chrono::steady_clock::time_point until) = 0;
  virtual void stop() = 0;
};

struct LinuxSurfaceOptions {
  std::filesystem::path fonts_dir;
  std::string wayland_display;  // empty: $WAYLAND_DISPLAY
  std::string x11_display;      // empty: $DISPLAY (the X11 window, or the layer shell's dialogs)
};

// Chooses from the environment and makes that surface; the choice and its reason go to events.log. Null,
// with the reason in *error, when the chosen one cannot be made (no fallback from a compositor with the
// layer shell to XWayland: a failure there is a fault to see, not to hide).
std::unique_ptr<LinuxSurface> create_linux_surface(const LinuxSurfaceOptions &options, SurfaceEvents events,
                                                   std::string *error);

}  // namespace veskar::overlay::ui
