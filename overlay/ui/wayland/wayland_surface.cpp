#include "ui/wayland/wayland_surface.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "fractional-scale-v1-client-protocol.h"
#include "ui/core/stacking.h"
#include "ui/posix/posted_work.h"
#include "ui/posix/pump_rhythm.h"
#include "ui/wayland/wayland_listener.h"
#include "ui/x11/cairo_canvas.h"
#include "veskar/system_error.h"
#include "veskar/unique_fd.h"
#include "viewporter-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
// The protocol's C header names an argument "namespace", a C++ keyword.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace veskar::overlay::ui {
namespace {

constexpr int DOUBLE_CLICK_MS = 400;
constexpr std::size_t MAX_BUFFERS = 4;  // two in flight and one drawing is the usual most

// What an output tells of itself. The layout position and logical size come from xdg-output where the
// compositor has it (wlroots ones always send 0,0 as wl_output's position); otherwise from wl_output.
struct Output {
  wl_output *output = nullptr;
  zxdg_output_v1 *xdg = nullptr;
  std::uint32_t name = 0;
  int x = 0, y = 0;            // wl_output's position
  int mode_w = 0, mode_h = 0;  // device pixels
  int scale = 1;
  bool has_logical = false;
  int lx = 0, ly = 0, lw = 0, lh = 0;  // xdg-output's
  Rect logical() const {
    if (has_logical) return {lx, ly, lx + lw, ly + lh};
    const int s = std::max(1, scale);
    return {x, y, x + mode_w / s, y + mode_h / s};
  }
  bool known() const { return has_logical ? lw > 0 && lh > 0 : mode_w > 0 && mode_h > 0; }
};

// One shared-memory frame the compositor reads from; busy from attach until its release.
struct Buffer {
  wl_buffer *buffer = nullptr;
  void *data = MAP_FAILED;
  std::size_t size = 0;
  int w = 0, h = 0;
  float scale = 1;  // the scale it was drawn at: its size in the layout is w/scale x h/scale
  bool busy = false;
  SurfacePtr cairo;
  ~Buffer() {
    cairo.reset();
    if (buffer) wl_buffer_destroy(buffer);
    if (data != MAP_FAILED) munmap(data, size);
  }
};

}  // namespace

struct WaylandSurface::Impl : HotkeyHost {
  Options options;
  SurfaceEvents events;
  wl_display *display = nullptr;
  wl_registry *registry = nullptr;
  // The frame buffers' releases come on a queue of their own, so present() can wait for one without
  // running the owner's callbacks (pointer, scale) in the middle of a frame.
  wl_event_queue *buffer_queue = nullptr;
  wl_compositor *compositor = nullptr;
  wl_shm *shm = nullptr;
  zwlr_layer_shell_v1 *layer_shell = nullptr;
  wp_viewporter *viewporter = nullptr;
  wp_fractional_scale_manager_v1 *fraction_manager = nullptr;
  zxdg_output_manager_v1 *xdg_outputs = nullptr;
  wl_seat *seat = nullptr;
  wl_pointer *pointer = nullptr;
  // The arrow shown over the overlay in edit mode: a client must set its own pointer image on entry.
  wl_cursor_theme *cursor_theme = nullptr;
  wl_surface *cursor_surface = nullptr;
  int cursor_scale = 0;
  std::deque<Output> outputs;  // stable addresses: the listeners hold them

  // The mapped surface; made by show(), gone after hide().
  wl_surface *surface = nullptr;
  zwlr_layer_surface_v1 *layer = nullptr;
  wp_viewport *viewport = nullptr;
  wp_fractional_scale_v1 *fraction = nullptr;
  wl_output *on_output = nullptr;  // the one the surface was made for
  bool configured = false;
  bool attached = false;

  std::unique_ptr<CairoCanvas> canvas;
  std::vector<std::unique_ptr<Buffer>> buffers;
  Buffer *current = nullptr;  // the last frame drawn
  int frames = 0;
  Point pos{0, 0};
  bool shown = false;
  InputMode mode = InputMode::click_through;
  int fraction_120 = 0;  // the compositor's preferred scale in 120ths, 0 until it says
  float scale = 1;
  bool ready = false;  // create() is done: changes from now on are news for the owner

  PumpRhythm rhythm;
  bool lost = false;
  PostedWork posted;
  std::set<int> hotkeys_refused;

  std::uint32_t last_press_time = 0;
  int last_press_button = 0;
  float last_press_x = 0, last_press_y = 0;
  float pointer_x = 0, pointer_y = 0;  // surface-local logical

  ~Impl() override {
    destroy_surface();
    buffers.clear();
    if (buffer_queue) wl_event_queue_destroy(buffer_queue);
    canvas.reset();
    if (cursor_surface) wl_surface_destroy(cursor_surface);
    if (cursor_theme) wl_cursor_theme_destroy(cursor_theme);
    if (pointer)
      wl_pointer_get_version(pointer) >= 3 ? wl_pointer_release(pointer) : wl_pointer_destroy(pointer);
    if (seat) wl_seat_get_version(seat) >= 5 ? wl_seat_release(seat) : wl_seat_destroy(seat);
    for (Output &o : outputs) release(o);
    if (xdg_outputs) zxdg_output_manager_v1_destroy(xdg_outputs);
    if (fraction_manager) wp_fractional_scale_manager_v1_destroy(fraction_manager);
    if (viewporter) wp_viewporter_destroy(viewporter);
    if (layer_shell) zwlr_layer_shell_v1_destroy(layer_shell);
    if (shm) wl_shm_destroy(shm);
    if (compositor) wl_compositor_destroy(compositor);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  void log(const std::string &line) const {
    if (events.log) events.log(line);
  }

  // Hotkeys: a Wayland compositor delivers keys only to the surface with the keyboard focus, and the
  // overlay never takes it; no protocol lets a client grab a key globally. Refusing is the honest answer,
  // and the log says what to do instead (once per binding, the registry retries).
  bool register_hotkey(int id, const Hotkey &) override {
    if (hotkeys_refused.insert(id).second)
      log("hotkeys: Wayland gives no program global keys; bind a desktop shortcut to Veskar's toggle command "
          "instead, or run the overlay through XWayland (VESKAR_SURFACE=x11), where the binding works while "
          "an "
          "X11 program has the focus");
    return false;
  }
  void unregister_hotkey(int id) override { hotkeys_refused.erase(id); }

  static void release(Output &o) {
    if (o.xdg) zxdg_output_v1_destroy(o.xdg);
    wl_output_release(o.output);
  }

  void watch_logical(Output &o) {
    if (!xdg_outputs || o.xdg) return;
    o.xdg = zxdg_output_manager_v1_get_xdg_output(xdg_outputs, o.output);
    zxdg_output_v1_add_listener(o.xdg, &xdg_output_listener, this);
  }

  Output *output_of_xdg(zxdg_output_v1 *x) {
    for (Output &out : outputs)
      if (out.xdg == x) return &out;
    return nullptr;
  }

  Output *output_of(wl_output *o) {
    for (Output &out : outputs)
      if (out.output == o) return &out;
    return nullptr;
  }

  // The output holding the point, else the nearest one.
  Output *output_at(Point p) {
    Output *best = nullptr;
    long best_d = -1;
    for (Output &o : outputs) {
      const Rect r = o.logical();
      if (r.contains(p)) return &o;
      const long dx = std::max({r.left - p.x, 0, p.x - r.right + 1});
      const long dy = std::max({r.top - p.y, 0, p.y - r.bottom + 1});
      if (best_d < 0 || dx * dx + dy * dy < best_d) best_d = dx * dx + dy * dy, best = &o;
    }
    return best;
  }

  float current_scale() {
    if (fraction_120 > 0) return static_cast<float>(fraction_120) / 120.0f;
    const Output *o = on_output ? output_of(on_output) : output_at(pos);
    return o ? static_cast<float>(std::max(1, o->scale)) : 1.0f;
  }

  void update_scale() {
    const float s = current_scale();
    if (s == scale) return;
    scale = s;
    if (ready && events.screens_changed) events.screens_changed();
  }

  // Logical size of the current frame; 1x1 before the first (the layer shell needs a size to configure).
  std::pair<int, int> logical_size() const {
    if (!current) return {1, 1};
    return {std::max(1, static_cast<int>(std::lround(current->w / current->scale))),
            std::max(1, static_cast<int>(std::lround(current->h / current->scale)))};
  }

  void apply_geometry() {
    const Output *o = output_of(on_output);
    const int ox = o ? o->logical().left : 0, oy = o ? o->logical().top : 0;
    zwlr_layer_surface_v1_set_margin(layer, pos.y - oy, 0, 0, pos.x - ox);
    const auto [lw, lh] = logical_size();
    zwlr_layer_surface_v1_set_size(layer, static_cast<std::uint32_t>(lw), static_cast<std::uint32_t>(lh));
    if (viewport && current) wp_viewport_set_destination(viewport, lw, lh);
  }

  void apply_input_mode() {
    if (!surface) return;
    if (mode == InputMode::click_through) {
      wl_region *empty = wl_compositor_create_region(compositor);
      wl_surface_set_input_region(surface, empty);
      wl_region_destroy(empty);
    } else {
      wl_surface_set_input_region(surface, nullptr);  // the whole surface
    }
  }

  void make_surface() {
    Output *o = output_at(pos);
    on_output = o ? o->output : nullptr;
    surface = wl_compositor_create_surface(compositor);
    wl_surface_add_listener(surface, &surface_listener, this);
    if (fraction_manager && viewporter) {
      viewport = wp_viewporter_get_viewport(viewporter, surface);
      fraction = wp_fractional_scale_manager_v1_get_fractional_scale(fraction_manager, surface);
      wp_fractional_scale_v1_add_listener(fraction, &fraction_listener, this);
    }
    layer = zwlr_layer_shell_v1_get_layer_surface(
        layer_shell, surface, on_output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, options.name_space.c_str());
    zwlr_layer_surface_v1_add_listener(layer, &layer_listener, this);
    zwlr_layer_surface_v1_set_anchor(layer,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // -1: margins count from the output's edge, not from what panels leave, so the position is the one
    // asked for.
    zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer,
                                                     ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    apply_geometry();
    apply_input_mode();
    configured = false;
    attached = false;
    wl_surface_commit(surface);  // the first commit carries no buffer; the configure answers it
    wl_display_flush(display);
  }

  void destroy_surface() {
    if (fraction) wp_fractional_scale_v1_destroy(fraction);
    if (viewport) wp_viewport_destroy(viewport);
    if (layer) zwlr_layer_surface_v1_destroy(layer);
    if (surface) wl_surface_destroy(surface);
    fraction = nullptr;
    viewport = nullptr;
    layer = nullptr;
    surface = nullptr;
    on_output = nullptr;
    configured = false;
    attached = false;
    if (display) wl_display_flush(display);
  }

  // Shows the last frame, with whatever geometry or input change is pending.
  void commit() {
    if (!surface || !configured) return;
    apply_geometry();
    if (current) {
      // With a viewport the buffer is scaled to its logical size whatever the scale; without one (no
      // fractional scales either) the scale is a whole number the buffer's size is a multiple of.
      wl_surface_set_buffer_scale(surface, viewport ? 1 : std::max(1, static_cast<int>(current->scale)));
      wl_surface_attach(surface, current->buffer, 0, 0);
      wl_surface_damage_buffer(surface, 0, 0, current->w, current->h);
      current->busy = true;
      attached = true;
    }
    wl_surface_commit(surface);
    wl_display_flush(display);
  }

  Buffer *free_buffer(int w, int h, std::string *why) {
    // Frames of another size are no use any more once the compositor is done with them.
    std::erase_if(buffers, [&](const std::unique_ptr<Buffer> &b) {
      return !b->busy && (b->w != w || b->h != h) && b.get() != current;
    });
    auto find = [&]() -> Buffer * {
      for (auto &b : buffers)
        if (!b->busy && b->w == w && b->h == h) return b.get();
      return nullptr;
    };
    // Frames drawn faster than the loop runs: the releases may be read already, or be on their way (a
    // compositor lets go of a frame once the next one has replaced it).
    wl_display_dispatch_queue_pending(display, buffer_queue);
    if (Buffer *b = find()) return b;
    if (buffers.size() >= MAX_BUFFERS) {
      if (wl_display_roundtrip_queue(display, buffer_queue) < 0) {
        *why = "the Wayland connection ended";
        return nullptr;
      }
      std::erase_if(buffers, [&](const std::unique_ptr<Buffer> &b) {
        return !b->busy && (b->w != w || b->h != h) && b.get() != current;
      });
      if (Buffer *b = find()) return b;
      if (buffers.size() >= MAX_BUFFERS) {
        *why = "the compositor holds every frame buffer";
        return nullptr;
      }
    }
    auto b = std::make_unique<Buffer>();
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
    b->w = w;
    b->h = h;
    b->size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
    // The pool keeps its own copy of the descriptor: ours closes at the end of this scope.
    const UniqueFd fd(memfd_create("veskar-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) {
      *why = "memfd_create: " + last_error_text();
      return nullptr;
    }
    if (ftruncate(fd.get(), static_cast<off_t>(b->size)) != 0) {
      *why = "ftruncate: " + last_error_text();
      return nullptr;
    }
    fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);  // the compositor may rely on the size
    b->data = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (b->data == MAP_FAILED) {
      *why = "mmap: " + last_error_text();
      return nullptr;
    }
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd.get(), static_cast<std::int32_t>(b->size));
    // cairo's premultiplied ARGB32 words are the shared-memory format ARGB8888 in the machine's order.
    b->buffer = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(b->buffer), buffer_queue);
    wl_buffer_add_listener(b->buffer, &buffer_listener, b.get());
    b->cairo.reset(cairo_image_surface_create_for_data(static_cast<unsigned char *>(b->data),
                                                       CAIRO_FORMAT_ARGB32, w, h, stride));
    if (cairo_surface_status(b->cairo.get()) != CAIRO_STATUS_SUCCESS) {
      *why = cairo_status_to_string(cairo_surface_status(b->cairo.get()));
      return nullptr;
    }
    buffers.push_back(std::move(b));
    return buffers.back().get();
  }

  void set_cursor(std::uint32_t serial) {
    const int s = std::max(1, static_cast<int>(std::ceil(scale)));
    if (!cursor_theme || cursor_scale != s) {
      if (cursor_theme) wl_cursor_theme_destroy(cursor_theme);
      const char *size = std::getenv("XCURSOR_SIZE");
      const int px = size && std::atoi(size) > 0 ? std::atoi(size) : 24;
      cursor_theme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), px * s, shm);
      cursor_scale = s;
    }
    wl_cursor *c = cursor_theme ? wl_cursor_theme_get_cursor(cursor_theme, "left_ptr") : nullptr;
    if (!c && cursor_theme) c = wl_cursor_theme_get_cursor(cursor_theme, "default");
    if (!c || c->image_count == 0) return;  // the compositor's image stays
    wl_cursor_image *img = c->images[0];
    wl_buffer *b = wl_cursor_image_get_buffer(img);
    if (!b) return;
    if (!cursor_surface) cursor_surface = wl_compositor_create_surface(compositor);
    wl_surface_set_buffer_scale(cursor_surface, s);
    wl_surface_attach(cursor_surface, b, 0, 0);
    wl_surface_damage_buffer(cursor_surface, 0, 0, static_cast<std::int32_t>(img->width),
                             static_cast<std::int32_t>(img->height));
    wl_surface_commit(cursor_surface);
    wl_pointer_set_cursor(pointer, serial, cursor_surface, static_cast<std::int32_t>(img->hotspot_x) / s,
                          static_cast<std::int32_t>(img->hotspot_y) / s);
  }

  void pointer_event(PointerEvent pe) {
    pe.screen = {static_cast<int>(std::lround(pointer_x)) + pos.x,
                 static_cast<int>(std::lround(pointer_y)) + pos.y};
    pe.x = pointer_x * scale;
    pe.y = pointer_y * scale;
    if (events.pointer) events.pointer(pe);
  }

  // --- listeners -----------------------------------------------------------------------------------------

  static void on_global(void *data, wl_registry *reg, std::uint32_t name, const char *iface,
                        std::uint32_t version) {
    auto &m = *static_cast<Impl *>(data);
    const std::string_view i(iface);
    if (i == wl_compositor_interface.name) {
      m.compositor = static_cast<wl_compositor *>(
          wl_registry_bind(reg, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (i == wl_shm_interface.name) {
      m.shm = static_cast<wl_shm *>(wl_registry_bind(reg, name, &wl_shm_interface, 1));
    } else if (i == zwlr_layer_shell_v1_interface.name && version >= 3) {
      m.layer_shell =
          static_cast<zwlr_layer_shell_v1 *>(wl_registry_bind(reg, name, &zwlr_layer_shell_v1_interface, 3));
    } else if (i == wp_viewporter_interface.name) {
      m.viewporter = static_cast<wp_viewporter *>(wl_registry_bind(reg, name, &wp_viewporter_interface, 1));
    } else if (i == wp_fractional_scale_manager_v1_interface.name) {
      m.fraction_manager = static_cast<wp_fractional_scale_manager_v1 *>(
          wl_registry_bind(reg, name, &wp_fractional_scale_manager_v1_interface, 1));
    } else if (i == wl_seat_interface.name && !m.seat) {
      m.seat = static_cast<wl_seat *>(wl_registry_bind(reg, name, &wl_seat_interface, std::min(version, 5u)));
      wl_seat_add_listener(m.seat, &seat_listener, &m);
    } else if (i == wl_output_interface.name && version >= 3) {
      Output &o = m.outputs.emplace_back();
      o.name = name;
      o.output = static_cast<wl_output *>(wl_registry_bind(reg, name, &wl_output_interface, 3));
      wl_output_add_listener(o.output, &output_listener, &m);
      m.watch_logical(o);
    } else if (i == zxdg_output_manager_v1_interface.name && version >= 2 && !m.xdg_outputs) {
      m.xdg_outputs = static_cast<zxdg_output_manager_v1 *>(
          wl_registry_bind(reg, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
      for (Output &o : m.outputs) m.watch_logical(o);
    }
  }
  static void on_global_remove(void *data, wl_registry *, std::uint32_t name) {
    auto &m = *static_cast<Impl *>(data);
    for (auto it = m.outputs.begin(); it != m.outputs.end(); ++it) {
      if (it->name != name) continue;
      const bool ours = it->output == m.on_output;
      release(*it);
      m.outputs.erase(it);
      // The compositor closes a layer surface whose output goes; a new one is made on what remains.
      if (ours && m.shown) {
        m.destroy_surface();
        if (!m.outputs.empty()) m.make_surface();
      }
      m.update_scale();
      if (m.events.screens_changed) m.events.screens_changed();
      return;
    }
  }
  static const wl_registry_listener registry_listener;
  static const wl_output_listener output_listener;
  static const zxdg_output_v1_listener xdg_output_listener;
  static const wl_surface_listener surface_listener;
  static const wp_fractional_scale_v1_listener fraction_listener;
  static const wl_buffer_listener buffer_listener;
  static const zwlr_layer_surface_v1_listener layer_listener;
  static const wl_seat_listener seat_listener;
  static const wl_pointer_listener pointer_listener;
};

const wl_registry_listener WaylandSurface::Impl::registry_listener{on_global, on_global_remove};

const wl_output_listener WaylandSurface::Impl::output_listener{
    [](void *data, wl_output *out, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
       const char *, const char *, std::int32_t) {
      if (Output *o = static_cast<Impl *>(data)->output_of(out)) o->x = x, o->y = y;
    },
    [](void *data, wl_output *out, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
      if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
      if (Output *o = static_cast<Impl *>(data)->output_of(out)) o->mode_w = w, o->mode_h = h;
    },
    [](void *data, wl_output *) {
      // The frame on show keeps the scale it was drawn at until the owner draws the next one.
      auto &m = *static_cast<Impl *>(data);
      if (m.shown && !m.surface) m.make_surface();  // the surface waited for an output
      const float before = m.scale;
      m.update_scale();
      if (m.scale == before && m.ready && m.events.screens_changed) m.events.screens_changed();
    },
    [](void *data, wl_output *out, std::int32_t factor) {
      if (Output *o = static_cast<Impl *>(data)->output_of(out)) o->scale = factor;
    },
    ignore_event,
    ignore_event};

// Version 3 ends each round of changes with wl_output.done alone; version 2 with this listener's done too,
// which needs nothing more here as wl_output.done follows it.
const zxdg_output_v1_listener WaylandSurface::Impl::xdg_output_listener{
    [](void *data, zxdg_output_v1 *x, std::int32_t lx, std::int32_t ly) {
      if (Output *o = static_cast<Impl *>(data)->output_of_xdg(x))
        o->lx = lx, o->ly = ly, o->has_logical = true;
    },
    [](void *data, zxdg_output_v1 *x, std::int32_t w, std::int32_t h) {
      if (Output *o = static_cast<Impl *>(data)->output_of_xdg(x))
        o->lw = w, o->lh = h, o->has_logical = true;
    },
    ignore_event, ignore_event, ignore_event};

const wl_surface_listener WaylandSurface::Impl::surface_listener{ignore_event, ignore_event};

const wp_fractional_scale_v1_listener WaylandSurface::Impl::fraction_listener{
    [](void *data, wp_fractional_scale_v1 *, std::uint32_t scale_120) {
      auto &m = *static_cast<Impl *>(data);
      m.fraction_120 = static_cast<int>(scale_120);
      m.update_scale();
    },
};

const wl_buffer_listener WaylandSurface::Impl::buffer_listener{
    [](void *data, wl_buffer *) { static_cast<Buffer *>(data)->busy = false; },
};

const zwlr_layer_surface_v1_listener WaylandSurface::Impl::layer_listener{
    [](void *data, zwlr_layer_surface_v1 *layer, std::uint32_t serial, std::uint32_t, std::uint32_t) {
      auto &m = *static_cast<Impl *>(data);
      zwlr_layer_surface_v1_ack_configure(layer, serial);
      m.configured = true;
      m.commit();
    },
    [](void *data, zwlr_layer_surface_v1 *) {
      // Closed by the compositor (its output went, or the user removed it): made again on an output that
      // remains, as the overlay is still meant to show.
      // With no output left it waits for the next one (made when that output has told its geometry).
      auto &m = *static_cast<Impl *>(data);
      m.log("overlay surface: the compositor closed it; making it again");
      m.destroy_surface();
      if (m.shown && !m.outputs.empty()) m.make_surface();
    },
};

const wl_seat_listener WaylandSurface::Impl::seat_listener{
    [](void *data, wl_seat *seat, std::uint32_t caps) {
      auto &m = *static_cast<Impl *>(data);
      const bool has = caps & WL_SEAT_CAPABILITY_POINTER;
      if (has && !m.pointer) {
        m.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(m.pointer, &pointer_listener, &m);
      } else if (!has && m.pointer) {
        wl_pointer_get_version(m.pointer) >= 3 ? wl_pointer_release(m.pointer)
                                               : wl_pointer_destroy(m.pointer);
        m.pointer = nullptr;
      }
    },
    ignore_event,
};

const wl_pointer_listener WaylandSurface::Impl::pointer_listener = pointer_listener_without_axes(
    [](void *data, wl_pointer *, std::uint32_t serial, wl_surface *s, wl_fixed_t x, wl_fixed_t y) {
      auto &m = *static_cast<Impl *>(data);
      if (s != m.surface) return;
      m.set_cursor(serial);
      m.pointer_x = static_cast<float>(wl_fixed_to_double(x));
      m.pointer_y = static_cast<float>(wl_fixed_to_double(y));
      m.pointer_event({});
    },
    ignore_event,
    [](void *data, wl_pointer *, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
      auto &m = *static_cast<Impl *>(data);
      m.pointer_x = static_cast<float>(wl_fixed_to_double(x));
      m.pointer_y = static_cast<float>(wl_fixed_to_double(y));
      m.pointer_event({});
    },
    [](void *data, wl_pointer *, std::uint32_t, std::uint32_t time, std::uint32_t button,
       std::uint32_t state) {
      auto &m = *static_cast<Impl *>(data);
      const int b = button == BTN_LEFT ? 1 : button == BTN_MIDDLE ? 2 : button == BTN_RIGHT ? 3 : 0;
      if (!b) return;
      PointerEvent pe;
      pe.button = b;
      if (state == WL_POINTER_BUTTON_STATE_RELEASED) {
        pe.kind = PointerEvent::Kind::release;
      } else {
        const bool twice = b == m.last_press_button && time - m.last_press_time <= DOUBLE_CLICK_MS &&
                           std::abs(m.pointer_x - m.last_press_x) <= 4 &&
                           std::abs(m.pointer_y - m.last_press_y) <= 4;
        pe.kind = twice ? PointerEvent::Kind::double_press : PointerEvent::Kind::press;
        m.last_press_button = twice ? 0 : b;
        m.last_press_time = time;
        m.last_press_x = m.pointer_x;
        m.last_press_y = m.pointer_y;
      }
      m.pointer_event(pe);
    });

WaylandSurface::WaylandSurface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WaylandSurface::~WaylandSurface() = default;

std::unique_ptr<WaylandSurface> WaylandSurface::create(const Options &options, SurfaceEvents events,
                                                       std::string *error) {
  auto fail = [&](std::string why) -> std::unique_ptr<WaylandSurface> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  auto m = std::make_unique<Impl>();
  m->options = options;
  m->events = std::move(events);
  m->display = wl_display_connect(options.display.empty() ? nullptr : options.display.c_str());
  if (!m->display)
    return fail("cannot connect to the Wayland compositor " +
                (options.display.empty() ? std::string("$WAYLAND_DISPLAY") : options.display));
  m->buffer_queue = wl_display_create_queue(m->display);
  m->registry = wl_display_get_registry(m->display);
  wl_registry_add_listener(m->registry, &Impl::registry_listener, m.get());
  // Two round trips: the globals, then what the bound outputs and seat say about themselves.
  if (wl_display_roundtrip(m->display) < 0 || wl_display_roundtrip(m->display) < 0)
    return fail("the Wayland compositor closed the connection");
  if (!m->compositor || !m->shm) return fail("the Wayland compositor offers no wl_compositor 4 or wl_shm");
  if (!m->layer_shell) return fail("the Wayland compositor offers no layer shell (zwlr_layer_shell_v1 3)");
  m->scale = m->current_scale();
  m->canvas = std::make_unique<CairoCanvas>(options.fonts_dir);
  if (!m->canvas->ok()) return fail("overlay drawing unavailable: " + m->canvas->error());
  if (std::string why; !m->posted.open(&why)) return fail(why);
  m->ready = true;
  return std::unique_ptr<WaylandSurface>(new WaylandSurface(std::move(m)));
}

void WaylandSurface::show() {
  Impl &m = *impl_;
  if (m.shown) return;
  m.shown = true;
  m.make_surface();
  m.rhythm.shown();
}

void WaylandSurface::hide() {
  Impl &m = *impl_;
  if (!m.shown) return;
  m.shown = false;
  // A layer surface unmapped by a null buffer must be configured afresh anyway; making it again on show()
  // is as cheap and also picks the output of the position then.
  m.destroy_surface();
}

void WaylandSurface::move(Point p) {
  Impl &m = *impl_;
  if (p == m.pos) return;
  m.pos = p;
  if (!m.surface) return;
  const Output *o = m.output_at(p);
  if (o && o->output != m.on_output) {  // a layer surface's output is fixed when it is made
    m.destroy_surface();
    m.make_surface();
    m.update_scale();
    return;
  }
  m.commit();
}

Point WaylandSurface::position() const {
  return impl_->pos;
}

void WaylandSurface::set_input_mode(InputMode mode) {
  Impl &m = *impl_;
  if (mode == m.mode) return;
  m.mode = mode;
  m.apply_input_mode();
  if (m.surface) {
    wl_surface_commit(m.surface);
    wl_display_flush(m.display);
  }
}

InputMode WaylandSurface::input_mode() const {
  return impl_->mode;
}

bool WaylandSurface::keep_on_top() {
  // The overlay layer lies above every application surface, fullscreen ones included, by the compositor's
  // own rule: there is never anything to raise.
  return false;
}

std::vector<ScreenInfo> WaylandSurface::screens() const {
  std::vector<ScreenInfo> out;
  for (const Output &o : impl_->outputs) {
    if (!o.known()) continue;
    // No portable protocol tells a client what panels take; the layer shell places by the output's edge.
    out.push_back({o.logical(), o.logical(), out.empty()});
  }
  return out;
}

float WaylandSurface::scale() const {
  return impl_->scale;
}

bool WaylandSurface::translucent() const {
  return true;  // a Wayland compositor always composes surfaces with their alpha
}

const TextMeasure &WaylandSurface::measure() const {
  return *impl_->canvas;
}

bool WaylandSurface::present(int w, int h, const std::function<void(Canvas &)> &paint) {
  Impl &m = *impl_;
  w = std::max(1, w);
  h = std::max(1, h);
  if (!m.viewport) {
    // A buffer under a whole-number scale must be a multiple of it (else the compositor may end the
    // connection); the extra column or row stays transparent.
    const int s = std::max(1, static_cast<int>(m.scale));
    w = (w + s - 1) / s * s;
    h = (h + s - 1) / s * s;
  }
  std::string why;
  Buffer *b = m.free_buffer(w, h, &why);
  if (!b) {
    m.log("overlay frame: " + why);
    return false;
  }
  b->scale = m.scale;
  if (!m.canvas->draw_frame(b->cairo.get(), m.scale, paint)) {
    m.log("overlay drawing: " + m.canvas->error());
    return false;
  }
  m.current = b;
  m.commit();
  ++m.frames;
  return true;
}

HotkeyHost &WaylandSurface::hotkey_host() {
  return *impl_;
}

void WaylandSurface::post(std::function<void()> fn) {
  impl_->posted.post(std::move(fn));
}

bool WaylandSurface::pump(std::chrono::milliseconds max_wait) {
  Impl &m = *impl_;
  if (m.lost) return false;
  const auto wait = m.rhythm.wait(m.shown, max_wait);
  auto gone = [&] {
    m.lost = true;
    m.log(std::string("overlay surface: the Wayland connection ended (") +
          std::strerror(wl_display_get_error(m.display)) + ")");
    return false;
  };
  while (wl_display_prepare_read(m.display) != 0)
    if (wl_display_dispatch_pending(m.display) < 0) return gone();
  if (wl_display_flush(m.display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(m.display);
    return gone();
  }
  pollfd fds[2] = {{wl_display_get_fd(m.display), POLLIN, 0}, {m.posted.fd(), POLLIN, 0}};
  const int n = poll(fds, 2, static_cast<int>(wait.count()));
  if (n > 0 && (fds[0].revents & POLLIN)) {
    if (wl_display_read_events(m.display) < 0) return gone();
  } else {
    wl_display_cancel_read(m.display);
    if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP))) return gone();
  }
  if (n > 0 && (fds[1].revents & POLLIN)) m.posted.take_wake();
  if (wl_display_dispatch_pending(m.display) < 0 ||
      wl_display_dispatch_queue_pending(m.display, m.buffer_queue) < 0)
    return gone();
  m.posted.run();
  if (m.rhythm.tick_due(m.shown)) {
    if (m.events.tick) m.events.tick();
  }
  wl_display_flush(m.display);
  return true;
}

void WaylandSurface::run_until(std::chrono::steady_clock::time_point until) {
  impl_->rhythm.run_until(until, [this](std::chrono::milliseconds wait) { return pump(wait); });
}

void WaylandSurface::stop() {
  impl_->rhythm.stop();
}

bool WaylandSurface::mapped() const {
  return impl_->configured && impl_->attached;
}

int WaylandSurface::frames() const {
  return impl_->frames;
}

}  // namespace veskar::overlay::ui
