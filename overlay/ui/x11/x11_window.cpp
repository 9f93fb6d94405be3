#include "ui/x11/x11_window.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "ui/core/input_style.h"
#include "ui/core/stacking.h"
#include "ui/posix/posted_work.h"
#include "ui/posix/pump_rhythm.h"
#include "ui/x11/cairo_canvas.h"
#include "ui/x11/x11_keys.h"

namespace veskar::overlay::ui {
namespace {

constexpr int DOUBLE_CLICK_MS = 400;
constexpr unsigned LOCK_MASKS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};  // Caps and Num Lock
constexpr unsigned HOTKEY_MODS = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

struct Atoms {
  Atom net_wm_state, above, skip_taskbar, skip_pager, fullscreen, net_wm_pid, net_wm_name, utf8, workarea,
      wm_state, window_type, type_utility, resource_manager, wm_protocols, wm_delete, type_dialog,
      active_window;
};

Atoms intern_atoms(Display *dpy) {
  const char *names[] = {"_NET_WM_STATE",
                         "_NET_WM_STATE_ABOVE",
                         "_NET_WM_STATE_SKIP_TASKBAR",
                         "_NET_WM_STATE_SKIP_PAGER",
                         "_NET_WM_STATE_FULLSCREEN",
                         "_NET_WM_PID",
                         "_NET_WM_NAME",
                         "UTF8_STRING",
                         "_NET_WORKAREA",
                         "WM_STATE",
                         "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_UTILITY",
                         "RESOURCE_MANAGER",
                         "WM_PROTOCOLS",
                         "WM_DELETE_WINDOW",
                         "_NET_WM_WINDOW_TYPE_DIALOG",
                         "_NET_ACTIVE_WINDOW"};
  Atom a[std::size(names)] = {};
  XInternAtoms(dpy, const_cast<char **>(names), static_cast<int>(std::size(names)), False, a);
  return {a[0], a[1],  a[2],  a[3],  a[4],  a[5],  a[6],  a[7], a[8],
          a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16]};
}

template <typename T>
struct XcbReply {
  T *p = nullptr;
  ~XcbReply() { std::free(p); }
  T *operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// One property of 32-bit items read through XCB, whose errors come back to the caller rather than to
// Xlib's process-wide handler: the windows asked about belong to other programs and may vanish at any time.
std::vector<std::uint32_t> card32_property(xcb_connection_t *c, xcb_window_t w, xcb_atom_t prop,
                                           std::uint32_t max_items = 64) {
  XcbReply<xcb_get_property_reply_t> r{xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, max_items), nullptr)};
  if (!r || r->format != 32) return {};
  const auto *v = static_cast<const std::uint32_t *>(xcb_get_property_value(r.p));
  return {v, v + xcb_get_property_value_length(r.p) / 4};
}

bool has_property(xcb_connection_t *c, xcb_window_t w, xcb_atom_t prop) {
  XcbReply<xcb_get_property_reply_t> r{
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr)};
  return r && r->type != XCB_NONE;
}

// The system's window order as the portable stacking rule reads it: the root's children bottom to top
// (window manager frames and unmanaged windows), read once per check; "topmost" is an unmanaged window or
// one whose client asked for the fullscreen or above state.
class XWindowOrder : public WindowOrder {
 public:
  XWindowOrder(xcb_connection_t *c, xcb_window_t root, const Atoms &atoms,
               const std::vector<ScreenInfo> &screens)
      : c_(c), atoms_(atoms), screens_(screens) {
    XcbReply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)};
    if (!tree) return;
    const xcb_window_t *kids = xcb_query_tree_children(tree.p);
    order_.assign(kids, kids + xcb_query_tree_children_length(tree.p));
  }

  std::optional<Rect> monitor_rect(WindowRef window) const override {
    const auto r = rect(window);
    if (!r || screens_.empty()) return std::nullopt;
    const Point centre{(r->left + r->right) / 2, (r->top + r->bottom) / 2};
    const ScreenInfo *best = &screens_.front();
    long best_d = -1;
    for (const ScreenInfo &s : screens_) {
      if (s.monitor.contains(centre)) return s.monitor;
      const long dx = std::max({s.monitor.left - centre.x, 0, centre.x - s.monitor.right});
      const long dy = std::max({s.monitor.top - centre.y, 0, centre.y - s.monitor.bottom});
      if (best_d < 0 || dx * dx + dy * dy < best_d) best_d = dx * dx + dy * dy, best = &s;
    }
    return best->monitor;
  }
  WindowRef above(WindowRef window) const override {
    const auto it = std::find(order_.begin(), order_.end(), static_cast<xcb_window_t>(window));
    if (it == order_.end() || it + 1 == order_.end()) return 0;
    return *(it + 1);
  }
  bool visible(WindowRef window) const override { return info(window).viewable; }
  bool iconic(WindowRef) const override { return false; }  // a minimised client's frame is unmapped
  std::uint32_t ex_style(WindowRef window) const override { return info(window).topmost ? EX_TOPMOST : 0; }
  std::uint32_t process_id(WindowRef window) const override { return info(window).pid; }
  std::optional<Rect> rect(WindowRef window) const override {
    const Info &i = info(window);
    if (!i.rect) return std::nullopt;
    return i.rect;
  }

 private:
  struct Info {
    std::optional<Rect> rect;
    bool viewable = false;
    bool topmost = false;
    std::uint32_t pid = 0;
  };

  // The client window inside a window manager's frame: the first one down two levels holding WM_STATE.
  xcb_window_t client_of(xcb_window_t w, int depth = 0) const {
    if (has_property(c_, w, static_cast<xcb_atom_t>(atoms_.wm_state))) return w;
    if (depth >= 2) return 0;
    XcbReply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr)};
    if (!tree) return 0;
    const xcb_window_t *kids = xcb_query_tree_children(tree.p);
    for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i)
      if (const xcb_window_t found = client_of(kids[i], depth + 1)) return found;
    return 0;
  }

  const Info &info(WindowRef window) const {
    const auto w = static_cast<xcb_window_t>(window);
    if (auto it = cache_.find(w); it != cache_.end()) return it->second;
    Info i;
    XcbReply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr)};
    XcbReply<xcb_get_window_attributes_reply_t> a{
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr)};
    if (g && a) {
      i.rect =
          Rect{g->x, g->y, g->x + g->width + 2 * g->border_width, g->y + g->height + 2 * g->border_width};
      i.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
      const xcb_window_t client = a->override_redirect ? w : client_of(w);
      if (a->override_redirect) i.topmost = true;
      const xcb_window_t props = client ? client : w;
      for (std::uint32_t s : card32_property(c_, props, static_cast<xcb_atom_t>(atoms_.net_wm_state)))
        if (s == atoms_.fullscreen || s == atoms_.above) i.topmost = true;
      const auto pid = card32_property(c_, props, static_cast<xcb_atom_t>(atoms_.net_wm_pid), 1);
      if (!pid.empty()) i.pid = pid.front();
    }
    return cache_.emplace(w, i).first->second;
  }

  xcb_connection_t *c_;
  const Atoms &atoms_;
  const std::vector<ScreenInfo> &screens_;
  std::vector<xcb_window_t> order_;
  mutable std::unordered_map<xcb_window_t, Info> cache_;
};

// Xlib's own handler ends the process on any error the server reports for a request whose answer nobody
// waits for. Requests about other programs' windows go through checked XCB calls; for the rest a line on
// stderr is the better outcome for an overlay that should outlive a passing fault. Process-wide, set once.
int log_x_error(Display *, XErrorEvent *e) {
  std::fprintf(stderr, "overlay window: X error %d on request %d.%d\n", e->error_code, e->request_code,
               e->minor_code);
  return 0;
}

// Xlib ends the process when the connection breaks (the server went away) unless this handler returns;
// the window's loop then sees the loss and its owner decides. The line Xlib would print says too little.
int quiet_io_error(Display *) {
  return 0;
}

// Copies a cairo ARGB32 frame into a window of a 32-bit-per-pixel visual. False when Xlib refuses the
// image's format.
bool put_frame(Display *dpy, ::Window win, GC gc, const Visual *visual, int depth, cairo_surface_t *frame,
               int w, int h) {
  XImage img{};
  img.width = w;
  img.height = h;
  img.format = ZPixmap;
  img.data = reinterpret_cast<char *>(cairo_image_surface_get_data(frame));
  const std::uint16_t probe = 1;
  const bool little = *reinterpret_cast<const unsigned char *>(&probe) == 1;
  img.byte_order = little ? LSBFirst : MSBFirst;  // cairo's pixels are native-endian words
  img.bitmap_unit = 32;
  img.bitmap_bit_order = img.byte_order;
  img.bitmap_pad = 32;
  img.depth = depth;
  img.bytes_per_line = cairo_image_surface_get_stride(frame);
  img.bits_per_pixel = 32;
  img.red_mask = visual->red_mask;
  img.green_mask = visual->green_mask;
  img.blue_mask = visual->blue_mask;
  if (!XInitImage(&img)) return false;
  XPutImage(dpy, win, gc, &img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFlush(dpy);
  return true;
}

Rect intersect(const Rect &a, const Rect &b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return a;  // a work area that misses the monitor: the monitor
  return r;
}

}  // namespace

struct X11Window::Impl : HotkeyHost {
  struct Dialog;
  Options options;
  SurfaceEvents events;
  Display *dpy = nullptr;
  xcb_connection_t *xcb = nullptr;
  int screen = 0;
  ::Window root = 0, win = 0;
  Visual *visual = nullptr;
  int depth = 0;
  Colormap cmap = 0;
  bool argb = false;
  GC gc = nullptr;
  Atoms atoms{};
  int randr_event = -1;
  int xfixes_event = -1;
  Atom cm_atom = 0;  // the compositor's selection
  bool randr_monitors = false;
  std::unique_ptr<CairoCanvas> canvas;
  SurfacePtr frame;
  int fw = 0, fh = 0;
  int frames = 0;
  Point pos{0, 0};
  bool shown = false;
  InputMode mode = InputMode::click_through;
  std::vector<ScreenInfo> screens;
  float scale = 1;
  PumpRhythm rhythm;
  bool lost = false;
  PostedWork posted;
  struct Grab {
    Hotkey hotkey;  // what was asked for, to grab again when the keyboard mapping changes
    unsigned keycode = 0;
    unsigned mods = 0;
    bool down = false;  // pressed and not yet released: the key's autorepeat is not a second press
  };
  std::map<int, Grab> grabs;
  Time last_press_time = 0;
  int last_press_button = 0;
  int last_press_x = 0, last_press_y = 0;
  std::map<::Window, Dialog *> dialogs;  // the program's own windows on this connection
  Dialog *focused_dialog = nullptr;      // the one with the keyboard focus, if any
  XIM im = nullptr;
  bool im_tried = false;
  // The dialogs' own, so their frames never age the overlay's kept pictures.
  std::unique_ptr<CairoCanvas> dialog_canvas;

  ~Impl() override;

  void open_im() {
    if (im_tried) return;
    im_tried = true;
    if (!XSupportsLocale()) return;
    XSetLocaleModifiers("");  // $XMODIFIERS names the user's input method
    im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    if (!im) {
      XSetLocaleModifiers("@im=none");  // Xlib's own: dead keys and compose sequences
      im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    }
  }

  void dispose() {
    canvas.reset();
    if (!dpy) return;
    // A broken connection takes no more requests (Xlib would only complain of each); the server that
    // went away took the windows and grabs with it.
    if (!lost) {
      for (auto &[id, g] : grabs) ungrab(g);
      drop_window();
      if (im) XCloseIM(im);
    }
    XCloseDisplay(dpy);
  }

  void drop_window() {
    if (gc) XFreeGC(dpy, gc);
    if (win) XDestroyWindow(dpy, win);
    if (cmap) XFreeColormap(dpy, cmap);
    gc = nullptr;
    win = 0;
    cmap = 0;
  }

  // The window with the visual that suits the compositor's presence, in the place, size, input mode and
  // visibility the old one had. An error text, or empty.
  std::string make_window(bool compositor) {
    drop_window();
    XVisualInfo vi{};
    argb = compositor && XMatchVisualInfo(dpy, screen, 32, TrueColor, &vi);
    visual = argb ? vi.visual : DefaultVisual(dpy, screen);
    depth = argb ? 32 : DefaultDepth(dpy, screen);
    // cairo's ARGB32 words go to the server as they are, so the visual's pixels must be 32 bits wide.
    int nformats = 0;
    XPixmapFormatValues *formats = XListPixmapFormats(dpy, &nformats);
    bool bpp32 = false;
    for (int i = 0; i < nformats; ++i)
      if (formats[i].depth == depth) bpp32 = formats[i].bits_per_pixel == 32;
    if (formats) XFree(formats);
    if (!bpp32 || visual->red_mask != 0xff0000 || visual->blue_mask != 0xff)
      return "the X visual of depth " + std::to_string(depth) + " is not 32-bit BGRA";
    cmap = XCreateColormap(dpy, root, visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.colormap = cmap;
    attrs.border_pixel = 0;
    attrs.background_pixel = 0;
    attrs.event_mask =
        ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
    win = XCreateWindow(dpy, root, pos.x, pos.y, static_cast<unsigned>(std::max(1, fw)),
                        static_cast<unsigned>(std::max(1, fh)), 0, depth, InputOutput, visual,
                        CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attrs);
    if (!win) return "XCreateWindow failed";
    gc = XCreateGC(dpy, win, 0, nullptr);
    set_states();
    apply_input_mode();
    if (shown) {
      XMapRaised(dpy, win);
      blit();
    }
    XFlush(dpy);
    return {};
  }

  void log(const std::string &line) const {
    if (events.log) events.log(line);
  }

  void ungrab(const Grab &g) {
    for (unsigned lock : LOCK_MASKS)
      xcb_ungrab_key(xcb, static_cast<xcb_keycode_t>(g.keycode), static_cast<xcb_window_t>(root),
                     static_cast<std::uint16_t>(g.mods | lock));
    xcb_flush(xcb);
  }

  // A grab another client holds fails with BadAccess; the request is checked on its own, so the answer
  // is this call's and no process-wide error handler is involved.
  bool register_hotkey(int id, const Hotkey &hk) override {
    unregister_hotkey(id);
    // The grab succeeds, but the X server (or the Wayland compositor under XWayland) switches consoles
    // with these keys before any program sees them: say so, or the binding just never fires.
    constexpr std::uint32_t ctrl_alt = MOD_CONTROL_BIT | MOD_ALT_BIT;
    if ((hk.mods & ctrl_alt) == ctrl_alt && hk.vk >= 0x70 && hk.vk <= 0x7B)
      log("hotkey " + fmt_hotkey(hk) + " (id " + std::to_string(id) +
          "): Ctrl+Alt+F1 to F12 switch consoles and never reach a program; choose another binding");
    const unsigned long sym = keysym_for(hk.vk);
    const unsigned keycode = sym ? XKeysymToKeycode(dpy, sym) : 0;
    if (keycode == 0) return false;
    Grab g{hk, keycode, x_modifiers(hk.mods), false};
    XFlush(dpy);
    int taken = 0;
    for (unsigned lock : LOCK_MASKS) {
      xcb_generic_error_t *err = xcb_request_check(
          xcb, xcb_grab_key_checked(
                   xcb, 1, static_cast<xcb_window_t>(root), static_cast<std::uint16_t>(g.mods | lock),
                   static_cast<xcb_keycode_t>(keycode), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      if (err) {
        std::free(err);
        break;
      }
      ++taken;
    }
    if (taken != static_cast<int>(std::size(LOCK_MASKS))) {
      for (int i = 0; i < taken; ++i)
        xcb_ungrab_key(xcb, static_cast<xcb_keycode_t>(keycode), static_cast<xcb_window_t>(root),
                       static_cast<std::uint16_t>(g.mods | LOCK_MASKS[i]));
      xcb_flush(xcb);
      return false;
    }
    grabs[id] = g;
    return true;
  }

  void unregister_hotkey(int id) override {
    const auto it = grabs.find(id);
    if (it == grabs.end()) return;
    ungrab(it->second);
    grabs.erase(it);
  }

  void refresh_scale() {
    // Xft.dpi in the resource database is what desktops set for a scaled screen.
    scale = 1;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, root, atoms.resource_manager, 0, 65536, False, XA_STRING, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
      const std::string db(reinterpret_cast<char *>(data), n);
      XFree(data);
      const auto at = db.find("Xft.dpi:");
      if (at != std::string::npos) {
        const double dpi = std::atof(db.c_str() + at + 8);
        if (dpi >= 48 && dpi <= 480) scale = static_cast<float>(dpi / 96.0);
      }
    }
  }

  void refresh_screens() {
    screens.clear();
    if (randr_monitors) {
      int n = 0;
      XRRMonitorInfo *mons = XRRGetMonitors(dpy, root, True, &n);
      for (int i = 0; i < n; ++i) {
        const Rect m{mons[i].x, mons[i].y, mons[i].x + mons[i].width, mons[i].y + mons[i].height};
        screens.push_back({m, m, mons[i].primary != 0});
      }
      if (mons) XRRFreeMonitors(mons);
    }
    if (screens.empty()) {
      const Rect m{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
      screens.push_back({m, m, true});
    }
    if (std::none_of(screens.begin(), screens.end(), [](const ScreenInfo &s) { return s.primary; }))
      screens.front().primary = true;
    // The work area the window manager publishes spans the desktop; each monitor keeps its share of it.
    const auto wa =
        card32_property(xcb, static_cast<xcb_window_t>(root), static_cast<xcb_atom_t>(atoms.workarea), 4);
    if (wa.size() == 4) {
      const Rect area{static_cast<int>(wa[0]), static_cast<int>(wa[1]), static_cast<int>(wa[0] + wa[2]),
                      static_cast<int>(wa[1] + wa[3])};
      for (ScreenInfo &s : screens) s.work = intersect(s.monitor, area);
    }
    refresh_scale();
  }

  void set_states() {
    const long states[] = {static_cast<long>(atoms.above), static_cast<long>(atoms.skip_taskbar),
                           static_cast<long>(atoms.skip_pager)};
    XChangeProperty(dpy, win, atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(states), 3);
    const long type = static_cast<long>(atoms.type_utility);
    XChangeProperty(dpy, win, atoms.window_type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&type), 1);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(dpy, win, atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XChangeProperty(dpy, win, atoms.net_wm_name, atoms.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(options.title.data()),
                    static_cast<int>(options.title.size()));
    XStoreName(dpy, win, options.title.c_str());
    XClassHint cls{const_cast<char *>("veskar"), const_cast<char *>("Veskar")};
    XSetClassHint(dpy, win, &cls);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;  // never the keyboard focus: the game keeps its input
    XSetWMHints(dpy, win, &hints);
  }

  void apply_input_mode() {
    if (mode == InputMode::click_through) {
      XserverRegion empty = XFixesCreateRegion(dpy, nullptr, 0);
      XFixesSetWindowShapeRegion(dpy, win, ShapeInput, 0, 0, empty);
      XFixesDestroyRegion(dpy, empty);
    } else {
      XFixesSetWindowShapeRegion(dpy, win, ShapeInput, 0, 0, 0);  // back to the whole window
    }
    XFlush(dpy);
  }

  void blit() {
    if (!frame || !shown) return;
    if (!put_frame(dpy, win, gc, visual, depth, frame.get(), fw, fh))
      log("overlay frame: the image format is not accepted");
  }

  void handle(XEvent &ev) {
    if (randr_event >= 0 &&
        (ev.type == randr_event + RRScreenChangeNotify || ev.type == randr_event + RRNotify)) {
      XRRUpdateConfiguration(&ev);
      refresh_screens();
      if (events.screens_changed) events.screens_changed();
      return;
    }
    if (const auto d = dialogs.find(ev.xany.window); d != dialogs.end()) {
      dialog_event(*d->second, ev);
      return;
    }
    if (xfixes_event >= 0 && ev.type == xfixes_event + XFixesSelectionNotify) {
      const auto &sel = reinterpret_cast<const XFixesSelectionNotifyEvent &>(ev);
      const bool compositor = sel.subtype == XFixesSetSelectionOwnerNotify && sel.owner != 0;
      if (sel.selection != cm_atom || compositor == argb) return;
      if (std::string why = make_window(compositor); !why.empty()) {
        log("overlay window: " + why);
        if (compositor) make_window(false);  // stay on the opaque visual rather than vanish
      }
      if (events.translucency_changed) events.translucency_changed();
      return;
    }
    switch (ev.type) {
      case Expose:
        if (ev.xexpose.count == 0 && ev.xexpose.window == win) blit();
        break;
      case PropertyNotify:
        if (ev.xproperty.window == root &&
            (ev.xproperty.atom == atoms.workarea || ev.xproperty.atom == atoms.resource_manager)) {
          const float before = scale;
          refresh_screens();
          if (events.screens_changed && (ev.xproperty.atom == atoms.workarea || before != scale))
            events.screens_changed();
        }
        break;
      case MappingNotify:
        // Another layout puts the bound keys on other key codes: grab them where they now are.
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request == MappingKeyboard) {
          const auto held = grabs;
          for (const auto &[id, g] : held)
            if (!register_hotkey(id, g.hotkey))
              log("hotkey (id " + std::to_string(id) + "): lost with the keyboard mapping");
        }
        break;
      case KeyPress:
      case KeyRelease: {
        // While one of the program's dialogs has the keyboard, its keys are the dialog's, the grabbed
        // ones too (Escape cancels the prompt rather than doing the overlay's bidding).
        if (ev.type == KeyPress && focused_dialog) {
          dialog_event(*focused_dialog, ev);
          break;
        }
        const unsigned state = ev.xkey.state & HOTKEY_MODS;
        for (auto &[id, g] : grabs) {
          if (g.keycode != ev.xkey.keycode) continue;
          if (ev.type == KeyRelease) {
            g.down = false;
          } else if (g.mods == state && !g.down) {
            g.down = true;
            if (events.hotkey) events.hotkey(id);
          }
        }
        break;
      }
      case ButtonPress:
      case ButtonRelease: {
        const int b = static_cast<int>(ev.xbutton.button);
        if (b < 1 || b > 3) break;  // the wheel
        PointerEvent pe;
        pe.button = b;
        pe.x = static_cast<float>(ev.xbutton.x);
        pe.y = static_cast<float>(ev.xbutton.y);
        pe.screen = {ev.xbutton.x_root, ev.xbutton.y_root};
        if (ev.type == ButtonRelease) {
          pe.kind = PointerEvent::Kind::release;
        } else {
          const bool twice = b == last_press_button && ev.xbutton.time - last_press_time <= DOUBLE_CLICK_MS &&
                             std::abs(ev.xbutton.x - last_press_x) <= 4 &&
                             std::abs(ev.xbutton.y - last_press_y) <= 4;
          pe.kind = twice ? PointerEvent::Kind::double_press : PointerEvent::Kind::press;
          last_press_button = twice ? 0 : b;
          last_press_time = ev.xbutton.time;
          last_press_x = ev.xbutton.x;
          last_press_y = ev.xbutton.y;
        }
        if (events.pointer) events.pointer(pe);
        break;
      }
      case MotionNotify: {
        PointerEvent pe;
        pe.x = static_cast<float>(ev.xmotion.x);
        pe.y = static_cast<float>(ev.xmotion.y);
        pe.screen = {ev.xmotion.x_root, ev.xmotion.y_root};
        if (events.pointer) events.pointer(pe);
        break;
      }
      default:
        break;
    }
  }

  void dialog_event(Dialog &d, XEvent &ev);
};

// One of the program's own windows on the overlay's connection: managed by the window manager (a dialog
// above other windows, with a title and the keyboard focus), drawn from a cairo frame like the overlay.
// Typed text comes through the input method where one opens (Xutf8LookupString: dead keys, compose,
// the user's input method), else from the keysym.
struct X11Window::Impl::Dialog : DialogWindow {
  Impl *m;
  ::Window win = 0;
  GC gc = nullptr;
  XIC ic = nullptr;
  DialogEvents events;
  Point at;
  SurfacePtr frame;
  int fw = 0, fh = 0;
  bool mapped = false;

  Dialog(Impl *impl, ::Window w, Point p, DialogEvents ev) : m(impl), win(w), events(std::move(ev)), at(p) {
    gc = XCreateGC(m->dpy, win, 0, nullptr);
    if (m->im)
      ic = XCreateIC(m->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, win,
                     XNFocusWindow, win, nullptr);
    m->dialogs[win] = this;
  }
  ~Dialog() override { drop(); }

  // Called by the owner's destructor too: the window goes with the connection.
  void drop() {
    if (!m) return;
    m->dialogs.erase(win);
    if (m->focused_dialog == this) m->focused_dialog = nullptr;
    if (!m->lost) {
      if (ic) XDestroyIC(ic);
      if (gc) XFreeGC(m->dpy, gc);
      XDestroyWindow(m->dpy, win);
      XFlush(m->dpy);
    }
    m = nullptr;
  }

  bool present(int w, int h, const std::function<void(Canvas &)> &paint) override {
    if (!m) return false;
    w = std::max(1, w);
    h = std::max(1, h);
    if (!frame || w != fw || h != fh) {
      SurfacePtr sfc(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
      if (cairo_surface_status(sfc.get()) != CAIRO_STATUS_SUCCESS) {
        m->log(std::string("dialog frame: ") + cairo_status_to_string(cairo_surface_status(sfc.get())));
        return false;
      }
      frame = std::move(sfc);
      fw = w;
      fh = h;
      // A fixed size; the first frame also places the window on the screen that holds `at`.
      XSizeHints hints{};
      hints.flags = PMinSize | PMaxSize;
      hints.min_width = hints.max_width = w;
      hints.min_height = hints.max_height = h;
      if (!mapped) {
        Rect work{0, 0, DisplayWidth(m->dpy, m->screen), DisplayHeight(m->dpy, m->screen)};
        for (const ScreenInfo &si : m->screens)
          if (si.monitor.contains(at)) work = si.work;
        hints.flags |= USPosition | PPosition;
        hints.x = std::clamp(at.x, work.left, std::max(work.left, work.right - w));
        hints.y = std::clamp(at.y, work.top, std::max(work.top, work.bottom - h));
        XMoveResizeWindow(m->dpy, win, hints.x, hints.y, static_cast<unsigned>(w), static_cast<unsigned>(h));
      } else {
        XResizeWindow(m->dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h));
      }
      XSetWMNormalHints(m->dpy, win, &hints);
    }
    CairoCanvas &c = *m->dialog_canvas;
    if (!c.draw_frame(frame.get(), m->scale, paint)) {
      m->log("dialog drawing: " + c.error());
      return false;
    }
    if (!mapped) {
      mapped = true;
      XMapRaised(m->dpy, win);
    }
    blit();
    return true;
  }

  void blit() {
    if (m && frame &&
        !put_frame(m->dpy, win, gc, DefaultVisual(m->dpy, m->screen), DefaultDepth(m->dpy, m->screen),
                   frame.get(), fw, fh))
      m->log("dialog frame: the image format is not accepted");
  }

  void raise() override {
    if (!m || !mapped) return;
    // The window manager's way to bring a window forward with the focus (a source of 1: an application).
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = m->atoms.active_window;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(m->dpy, m->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XRaiseWindow(m->dpy, win);
    XFlush(m->dpy);
  }

  unsigned long id() const override { return win; }
  float scale() const override { return m ? m->scale : 1; }

  void key(XKeyEvent &ke) {
    KeyInput k;
    char buf[256];
    KeySym sym = 0;
    if (ic) {
      Status st = XLookupNone;
      const int n = Xutf8LookupString(ic, &ke, buf, sizeof buf, &sym, &st);
      if ((st == XLookupChars || st == XLookupBoth) && n > 0) k.text.assign(buf, static_cast<std::size_t>(n));
    } else {
      XLookupString(&ke, buf, sizeof buf, &sym, nullptr);
      k.text = keysym_text(sym);
    }
    k.vk = vk_for_keysym(XLookupKeysym(&ke, 0));
    k.mods = modifiers_from_x(ke.state);
    if (k.mods & (MOD_CONTROL_BIT | MOD_ALT_BIT | MOD_WIN_BIT)) k.text.clear();  // a shortcut, not text
    // Return, Tab, BackSpace, Escape and Delete type control characters: editing keys, not text.
    if (k.text.size() == 1 && (static_cast<unsigned char>(k.text[0]) < 0x20 || k.text[0] == 0x7F))
      k.text.clear();
    if (events.key) events.key(k);
  }
};

void X11Window::Impl::dialog_event(Dialog &d, XEvent &ev) {
  switch (ev.type) {
    case Expose:
      if (ev.xexpose.count == 0) d.blit();
      break;
    case KeyPress:
      d.key(ev.xkey);
      break;
    // The player opened the dialog to type in it: it takes the keyboard as it appears, whether or not the
    // window manager gives it the focus (a busy one may not have handled the request to yet).
    case MapNotify:
      XSetInputFocus(ev.xmap.display, ev.xmap.window, RevertToParent, CurrentTime);
      break;
    // A key grab's press moves the focus away and back for its duration (modes NotifyGrab and
    // NotifyUngrab): the dialog keeps the keyboard all the same.
    case FocusIn:
      if (d.ic) XSetICFocus(d.ic);
      focused_dialog = &d;
      break;
    case FocusOut:
      if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab) break;
      if (d.ic) XUnsetICFocus(d.ic);
      if (focused_dialog == &d) focused_dialog = nullptr;
      break;
    case ButtonPress:
    case ButtonRelease: {
      const int b = static_cast<int>(ev.xbutton.button);
      if (b < 1 || b > 5 || !d.events.pointer) break;  // 4 and 5: the wheel, for a form that scrolls
      PointerEvent pe;
      pe.kind = ev.type == ButtonPress ? PointerEvent::Kind::press : PointerEvent::Kind::release;
      pe.button = b;
      pe.x = static_cast<float>(ev.xbutton.x);
      pe.y = static_cast<float>(ev.xbutton.y);
      pe.screen = {ev.xbutton.x_root, ev.xbutton.y_root};
      d.events.pointer(pe);
      break;
    }
    case ClientMessage:
      if (ev.xclient.message_type == atoms.wm_protocols &&
          static_cast<Atom>(ev.xclient.data.l[0]) == atoms.wm_delete && d.events.close)
        d.events.close();
      break;
    default:
      break;
  }
}

X11Window::Impl::~Impl() {
  // Dialogs still open lose their window with the connection; their owner may still hold them.
  while (!dialogs.empty()) dialogs.begin()->second->drop();
  dialog_canvas.reset();
  dispose();
}

X11Window::X11Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Window::~X11Window() = default;

std::unique_ptr<X11Window> X11Window::create(const Options &options, SurfaceEvents events,
                                             std::string *error) {
  auto fail = [&](std::string why) -> std::unique_ptr<X11Window> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  auto m = std::make_unique<Impl>();
  m->options = options;
  m->events = std::move(events);
  static std::once_flag handler_once;
  std::call_once(handler_once, [] {
    XSetErrorHandler(log_x_error);
    XSetIOErrorHandler(quiet_io_error);
    // Xlib's input methods read characters in the C library's locale, which a program starts in as "C":
    // the user's own (or at least UTF-8) lets the dialogs take every script. Only the character type.
    auto plain = [](const char *name) {
      return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
    };
    if (plain(std::setlocale(LC_CTYPE, nullptr)) && plain(std::setlocale(LC_CTYPE, "")))
      std::setlocale(LC_CTYPE, "C.UTF-8");
  });
  m->dpy = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
  if (!m->dpy)
    return fail("cannot open the X display " +
                (options.display.empty() ? std::string("$DISPLAY") : options.display));
  // The connection may break at any time (the X server ends): then Xlib must not end the process.
  XSetIOErrorExitHandler(
      m->dpy, [](Display *, void *impl) { static_cast<Impl *>(impl)->lost = true; }, m.get());
  m->xcb = XGetXCBConnection(m->dpy);
  m->screen = DefaultScreen(m->dpy);
  m->root = RootWindow(m->dpy, m->screen);
  m->atoms = intern_atoms(m->dpy);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(m->dpy, &ev, &err) || !XFixesQueryVersion(m->dpy, &major, &minor) || major < 2)
    return fail("the X server lacks XFixes 2 (input shapes)");
  const int ev_fixes = ev;
  if (XRRQueryExtension(m->dpy, &ev, &err) && XRRQueryVersion(m->dpy, &major, &minor)) {
    m->randr_event = ev;
    m->randr_monitors = major > 1 || (major == 1 && minor >= 5);
    XRRSelectInput(m->dpy, m->root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  XSelectInput(m->dpy, m->root, PropertyChangeMask);
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(m->dpy, True, &detectable);  // held keys repeat presses without releases

  // Translucent pixels need a compositor to blend them; without one a 32-bit window shows black where it
  // is transparent, so the default visual serves and the owner draws the opaque panel look. A compositor
  // that starts or stops later is followed (make_window again).
  const std::string cm = "_NET_WM_CM_S" + std::to_string(m->screen);
  m->cm_atom = XInternAtom(m->dpy, cm.c_str(), False);
  m->xfixes_event = ev_fixes;
  XFixesSelectSelectionInput(m->dpy, m->root, m->cm_atom,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  if (std::string why = m->make_window(XGetSelectionOwner(m->dpy, m->cm_atom) != 0); !why.empty())
    return fail(why);
  m->refresh_screens();
  m->canvas = std::make_unique<CairoCanvas>(options.fonts_dir);
  if (!m->canvas->ok()) return fail("overlay drawing unavailable: " + m->canvas->error());
  if (std::string why; !m->posted.open(&why)) return fail(why);
  XSync(m->dpy, False);
  return std::unique_ptr<X11Window>(new X11Window(std::move(m)));
}

void X11Window::show() {
  Impl &m = *impl_;
  if (m.shown) return;
  m.shown = true;
  XMapRaised(m.dpy, m.win);
  XFlush(m.dpy);
  m.rhythm.shown();
  m.blit();
}

void X11Window::hide() {
  Impl &m = *impl_;
  if (!m.shown) return;
  m.shown = false;
  XUnmapWindow(m.dpy, m.win);
  XFlush(m.dpy);
}

void X11Window::move(Point p) {
  Impl &m = *impl_;
  if (p == m.pos) return;
  m.pos = p;
  XMoveWindow(m.dpy, m.win, p.x, p.y);
  XFlush(m.dpy);
}

Point X11Window::position() const {
  return impl_->pos;
}

void X11Window::set_input_mode(InputMode mode) {
  if (mode == impl_->mode) return;
  impl_->mode = mode;
  impl_->apply_input_mode();
}

InputMode X11Window::input_mode() const {
  return impl_->mode;
}

bool X11Window::keep_on_top() {
  Impl &m = *impl_;
  if (!m.shown) return false;
  XFlush(m.dpy);
  const XWindowOrder order(m.xcb, static_cast<xcb_window_t>(m.root), m.atoms, m.screens);
  if (!fullscreen_topmost_above(order, m.win, static_cast<std::uint32_t>(getpid()))) return false;
  // Raising an unmanaged window is the server's business alone: no focus moves, the game keeps its input.
  XRaiseWindow(m.dpy, m.win);
  XFlush(m.dpy);
  return true;
}

std::vector<ScreenInfo> X11Window::screens() const {
  return impl_->screens;
}

float X11Window::scale() const {
  return impl_->scale;
}

bool X11Window::translucent() const {
  return impl_->argb;
}

const TextMeasure &X11Window::measure() const {
  return *impl_->canvas;
}

bool X11Window::present(int w, int h, const std::function<void(Canvas &)> &paint) {
  Impl &m = *impl_;
  w = std::max(1, w);
  h = std::max(1, h);
  if (!m.frame || w != m.fw || h != m.fh) {
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) {
      m.log(std::string("overlay frame: ") + cairo_status_to_string(cairo_surface_status(s.get())));
      return false;
    }
    m.frame = std::move(s);
    m.fw = w;
    m.fh = h;
    XResizeWindow(m.dpy, m.win, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  if (!m.canvas->draw_frame(m.frame.get(), m.scale, paint)) {
    m.log("overlay drawing: " + m.canvas->error());
    return false;
  }
  m.blit();
  ++m.frames;
  return true;
}

HotkeyHost &X11Window::hotkey_host() {
  return *impl_;
}

void X11Window::post(std::function<void()> fn) {
  impl_->posted.post(std::move(fn));
}

bool X11Window::pump(std::chrono::milliseconds max_wait) {
  Impl &m = *impl_;
  if (m.lost) return false;
  if (xcb_connection_has_error(m.xcb)) {
    m.lost = true;
    m.log("overlay window: the X server went away");
    return false;
  }
  const auto wait = m.rhythm.wait(m.shown, max_wait);
  if (!XPending(m.dpy)) {
    pollfd fds[2] = {{ConnectionNumber(m.dpy), POLLIN, 0}, {m.posted.fd(), POLLIN, 0}};
    const int n = poll(fds, 2, static_cast<int>(wait.count()));
    if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
      m.lost = true;
      m.log("overlay window: the X server went away");
      return false;
    }
    if (n > 0 && (fds[1].revents & POLLIN)) m.posted.take_wake();
  }
  while (!m.lost && XPending(m.dpy)) {
    XEvent ev;
    XNextEvent(m.dpy, &ev);
    if (m.im && XFilterEvent(&ev, None)) continue;  // the input method's own (a dead key, a compose step)
    m.handle(ev);
  }
  if (m.lost || xcb_connection_has_error(m.xcb)) {
    m.lost = true;
    m.log("overlay window: the X server went away");
    return false;
  }
  m.posted.run();
  if (m.rhythm.tick_due(m.shown)) {
    keep_on_top();
    if (m.events.tick) m.events.tick();
  }
  return true;
}

void X11Window::run_until(std::chrono::steady_clock::time_point until) {
  impl_->rhythm.run_until(until, [this](std::chrono::milliseconds wait) { return pump(wait); });
}

void X11Window::stop() {
  impl_->rhythm.stop();
}

bool X11Window::has_dialogs() const {
  return !impl_->dialogs.empty();
}

unsigned long X11Window::xid() const {
  return impl_->win;
}

std::size_t X11Window::cached_pictures() const {
  return impl_->canvas->cached_pictures();
}

int X11Window::frames() const {
  return impl_->frames;
}

std::unique_ptr<DialogWindow> X11Window::open_dialog(const std::string &title, Point at, DialogEvents events,
                                                     std::string *error) {
  Impl &m = *impl_;
  auto fail = [&](std::string why) -> std::unique_ptr<DialogWindow> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (m.lost) return fail("the X server went away");
  if (!m.dialog_canvas) {
    // The fonts folder joined the process's font configuration with the overlay's canvas already.
    m.dialog_canvas = std::make_unique<CairoCanvas>(std::filesystem::path());
    if (!m.dialog_canvas->ok()) {
      std::string why = m.dialog_canvas->error();
      m.dialog_canvas.reset();
      return fail("dialog drawing unavailable: " + why);
    }
  }
  m.open_im();
  XSetWindowAttributes attrs{};
  attrs.background_pixel = BlackPixel(m.dpy, m.screen);
  attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask | FocusChangeMask;
  const ::Window w = XCreateWindow(m.dpy, m.root, at.x, at.y, 1, 1, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  if (!w) return fail("XCreateWindow failed");
  XChangeProperty(m.dpy, w, m.atoms.net_wm_name, m.atoms.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(title.data()), static_cast<int>(title.size()));
  XStoreName(m.dpy, w, title.c_str());
  XClassHint cls{const_cast<char *>("veskar"), const_cast<char *>("Veskar")};
  XSetClassHint(m.dpy, w, &cls);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;  // the user types into it
  XSetWMHints(m.dpy, w, &hints);
  Atom protocols[] = {m.atoms.wm_delete};
  XSetWMProtocols(m.dpy, w, protocols, 1);
  const long type = static_cast<long>(m.atoms.type_dialog);
  XChangeProperty(m.dpy, w, m.atoms.window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(&type), 1);
  // Above other windows (a game's included), yet in the task bar: the user may look for it there.
  const long above = static_cast<long>(m.atoms.above);
  XChangeProperty(m.dpy, w, m.atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(&above), 1);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(m.dpy, w, m.atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(&pid), 1);
  return std::make_unique<Impl::Dialog>(&m, w, at, std::move(events));
}

}  // namespace veskar::overlay::ui
