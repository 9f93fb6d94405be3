// The overlay's X11 window: an override-redirect window (outside the window manager's stacking, so a focused
// fullscreen game cannot bury it under the manager's fullscreen layer; never focused, never in a task bar or
// switcher), with a 32-bit ARGB visual when a compositor runs and the default opaque one when none does (made
// again when one starts or stops); click-through by an empty XFixes input shape; hotkeys as key grabs on the
// root window; monitors from XRandR; the program's own dialogs (managed windows that take the keyboard, their
// text through the input method) on the same connection. Xlib, for cairo's and XFixes' and XRandR's ready
// helpers; the requests whose failure is an answer (a key grab another program holds, questions about other
// programs' windows that may vanish meanwhile) go through XCB's checked calls on the same connection, so no
// process-wide error handler decides them. Owns its display connection. User interface thread only, except
// post().
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ui/core/overlay_surface.h"

namespace veskar::overlay::ui {

class X11Window : public OverlaySurface {
 public:
  struct Options {
    std::string display;  // empty: $DISPLAY
    std::filesystem::path fonts_dir;
    std::string title = "Veskar";
  };
  // Connects and creates the window (hidden). Null, with the reason in *error, when there is no display,
  // a needed extension is missing or the canvas has no fonts.
  static std::unique_ptr<X11Window> create(const Options &options, SurfaceEvents events, std::string *error);
  ~X11Window() override;
  X11Window(const X11Window &) = delete;
  X11Window &operator=(const X11Window &) = delete;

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
  std::unique_ptr<DialogWindow> open_dialog(const std::string &title, Point at, DialogEvents events,
                                            std::string *error) override;

  // The loop: handles what the server sent, posted work and the stacking rhythm, waiting at most
  // `max_wait` for something to happen. False once the connection to the server is lost.
  bool pump(std::chrono::milliseconds max_wait);
  // Pumps until `until` or until stop() is called (from the loop's own callbacks or through post()).
  void run_until(std::chrono::steady_clock::time_point until);
  void stop();

  bool has_dialogs() const;   // one of open_dialog()'s windows is open
  unsigned long xid() const;  // the window, for tests and screenshots (changes with the compositor)
  std::size_t cached_pictures() const;
  int frames() const;  // frames presented

 private:
  struct Impl;
  explicit X11Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veskar::overlay::ui
