// The system window the overlay draws into, as the portable code sees it: shown or hidden, moved, its
// input mode, kept above a fullscreen game, the screens it may sit on, one frame drawn through a Canvas,
// and the hotkeys registered with the system. Each platform implements it (ui/x11; ui/win32 can follow).
// Everything runs on the user interface thread that created it; post() is the one call allowed from others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/canvas.h"
#include "ui/core/geometry.h"
#include "ui/core/hotkey_sync.h"
#include "ui/core/text_entry.h"

namespace veskar::overlay::ui {

enum class InputMode {
  click_through,  // every click falls through to the window below; the game keeps its input
  edit,           // the overlay takes clicks (drag, toolbar, cards) but never the keyboard focus
};

struct ScreenInfo {
  Rect monitor;  // the whole monitor
  Rect work;     // what panels and docks leave of it
  bool primary = false;
};

struct PointerEvent {
  enum class Kind { press, release, double_press, move };
  Kind kind = Kind::move;
  int button = 0;  // 1 left, 2 middle, 3 right (4 and 5 the wheel, in dialogs); 0 for a move
  float x = 0;     // in window pixels (divide by scale() for the scene's units)
  float y = 0;
  Point screen;  // the pointer on the screen, for drags
};

// What the surface reports; every callback runs on the user interface thread, from the surface's loop.
struct SurfaceEvents {
  std::function<void(const std::string &)> log;
  std::function<void(int id)> hotkey;  // HOTKEY_ID, RADIO_HOTKEY_ID
  std::function<void(const PointerEvent &)> pointer;
  std::function<void()> screens_changed;  // monitors added, removed, resized (or the scale changed)
  std::function<void()> tick;             // every KEEP_ON_TOP_MS, after the stacking check
  // A compositor started or stopped: translucent() changed; the next present() draws the other look.
  std::function<void()> translucency_changed;
};

// What one of the program's own ordinary windows reports (the nickname prompt, the settings form); every
// callback runs on the user interface thread, from the surface's loop.
struct DialogEvents {
  std::function<void(const KeyInput &)> key;
  std::function<void(const PointerEvent &)> pointer;
  std::function<void()> close;  // the window manager's close button
};

// Such a window: a normal one with a title, managed by the window manager and kept above other windows,
// that takes the keyboard (the user types into it). Closed when the object goes.
class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  // Draws one frame of w x h device pixels (the canvas in device-independent pixels at the surface's
  // scale) and sizes the window to it. False, with a line logged, when it could not be drawn.
  virtual bool present(int w, int h, const std::function<void(Canvas &)> &paint) = 0;
  virtual void raise() = 0;              // to the front, with the keyboard focus
  virtual unsigned long id() const = 0;  // the system's handle, for tests
  // Device pixels per device-independent pixel on the dialog's screen (its window system may not be the
  // overlay's).
  virtual float scale() const = 0;
};

class OverlaySurface {
 public:
  virtual ~OverlaySurface() = default;

  virtual void show() = 0;
  virtual void hide() = 0;
  // Places the window's top-left corner (screen pixels) and its size (device pixels).
  virtual void move(Point top_left) = 0;
  virtual Point position() const = 0;

  virtual void set_input_mode(InputMode mode) = 0;
  virtual InputMode input_mode() const = 0;

  // One stacking check: when a fullscreen window of another program has come above the overlay, raise the
  // overlay again without taking the focus. True when it raised. The surface runs it every
  // KEEP_ON_TOP_MS while shown; tests call it directly.
  virtual bool keep_on_top() = 0;

  virtual std::vector<ScreenInfo> screens() const = 0;
  virtual float scale() const = 0;  // device pixels per device-independent pixel
  // False when the pixels cannot be translucent over what lies below (no compositor): the owner then
  // draws the opaque panel look.
  virtual bool translucent() const = 0;

  // Text measure for layout outside a frame.
  virtual const TextMeasure &measure() const = 0;
  // Draws one frame of w x h device pixels through `paint` (a Canvas in device-independent pixels,
  // cleared to transparent) and shows it, resizing the window to w x h. False, with a line logged, when
  // the frame could not be drawn.
  virtual bool present(int w, int h, const std::function<void(Canvas &)> &paint) = 0;

  // The system's hotkey registration, for a HotkeyRegistry; presses arrive as SurfaceEvents::hotkey.
  virtual HotkeyHost &hotkey_host() = 0;

  // Runs fn on the user interface thread, from the surface's loop.
  virtual void post(std::function<void()> fn) = 0;

  // Opens one of the program's own windows with `title`, its top-left corner near `at` (screen pixels)
  // and kept on that screen. Null, with the reason in *error, where the surface cannot make one.
  virtual std::unique_ptr<DialogWindow> open_dialog(const std::string &title, Point at, DialogEvents events,
                                                    std::string *error) {
    (void)title;
    (void)at;
    (void)events;
    if (error) *error = "this window system offers no windows of the program's own";
    return nullptr;
  }
};

}  // namespace veskar::overlay::ui
