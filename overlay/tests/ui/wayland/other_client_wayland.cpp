// Another Wayland client for the surface tests: an opaque layer surface over the whole output, on the layer
// given ("top" or "bottom"), in the colour given (rrggbb). Prints "ready" once it shows, then "enter X Y"
// and "press X Y" (output pixels) for the pointer. Runs until killed.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The protocol's C header names an argument "namespace", a C++ keyword.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
// This client is built apart from the overlay, so the include path is relative.
#include "../../../ui/wayland/wayland_listener.h"

namespace {

using veskar::overlay::ui::ignore_event;
using veskar::overlay::ui::pointer_listener_without_axes;

// One object on main's stack that the listeners share through their data pointer. The protocol
// pointers stay null until the registry or the seat announces them.
struct State {
  wl_compositor *compositor = nullptr;
  wl_shm *shm = nullptr;
  zwlr_layer_shell_v1 *shell = nullptr;
  wl_seat *seat = nullptr;
  wl_pointer *pointer = nullptr;
  wl_surface *surface = nullptr;
  std::uint32_t colour = 0;
  // Last position in surface coordinates. Button events carry none, so a press reports what the
  // latest enter or motion stored here.
  double x = 0, y = 0;
  bool ready = false;
};

// Fills a fresh shared-memory buffer for each configure. At 1280x720 the stride is 5120 bytes and
// the size 3,686,400, so the loop writes 921,600 pixels. A zero width or height gives size 0,
// which mmap refuses, and the process exits with 2.
void draw(State &s, int w, int h) {
  const int stride = w * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
  const int fd = memfd_create("other-client", MFD_CLOEXEC);
  // A memfd starts empty; it must be grown before the mapping is written, or the first write
  // raises SIGBUS.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) std::exit(2);
  auto *px = static_cast<std::uint32_t *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (px == MAP_FAILED) std::exit(2);
  for (std::size_t i = 0; i < size / 4; ++i) px[i] = s.colour;
  wl_shm_pool *pool = wl_shm_create_pool(s.shm, fd, static_cast<std::int32_t>(size));
  wl_buffer *b = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and the request took its own duplicate of the
  // descriptor, so both can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(s.surface, b, 0, 0);
  wl_surface_damage_buffer(s.surface, 0, 0, w, h);
  wl_surface_commit(s.surface);
}

const wl_pointer_listener pointer_listener = pointer_listener_without_axes(
    [](void *d, wl_pointer *, std::uint32_t, wl_surface *, wl_fixed_t x, wl_fixed_t y) {
      auto &s = *static_cast<State *>(d);
      s.x = wl_fixed_to_double(x);
      s.y = wl_fixed_to_double(y);
      // Casting drops the fraction: 250.5 prints as 250. The flush matters because stdout on a
      // pipe is block-buffered, and a reader waiting for the line would not get it.
      std::printf("enter %d %d\n", static_cast<int>(s.x), static_cast<int>(s.y));
      std::fflush(stdout);
    },
    ignore_event,
    [](void *d, wl_pointer *, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
      auto &s = *static_cast<State *>(d);
      s.x = wl_fixed_to_double(x);
      s.y = wl_fixed_to_double(y);
    },
    [](void *d, wl_pointer *, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
      auto &s = *static_cast<State *>(d);
      // Releases and other buttons are dropped, so one left click gives one line.
      if (button != BTN_LEFT || state != WL_POINTER_BUTTON_STATE_PRESSED) return;
      std::printf("press %d %d\n", static_cast<int>(s.x), static_cast<int>(s.y));
      std::fflush(stdout);
    });

const wl_seat_listener seat_listener{
    [](void *d, wl_seat *seat, std::uint32_t caps) {
      auto &s = *static_cast<State *>(d);
      // Capabilities are sent again when devices come or go. A pointer added after start is picked
      // up here, and the null check prevents a second wl_pointer and doubled lines.
      if ((caps & WL_SEAT_CAPABILITY_POINTER) && !s.pointer) {
        s.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(s.pointer, &pointer_listener, &s);
      }
    },
    ignore_event,
};

const wl_registry_listener registry_listener{
    [](void *d, wl_registry *r, std::uint32_t name, const char *iface, std::uint32_t version) {
      auto &s = *static_cast<State *>(d);
      // Version 4 is the first whose surfaces have damage_buffer, which draw uses.
      if (std::strcmp(iface, wl_compositor_interface.name) == 0)
        s.compositor = static_cast<wl_compositor *>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
      else if (std::strcmp(iface, wl_shm_interface.name) == 0)
        s.shm = static_cast<wl_shm *>(wl_registry_bind(r, name, &wl_shm_interface, 1));
      else if (std::strcmp(iface, zwlr_layer_shell_v1_interface.name) == 0)
        s.shell =
            static_cast<zwlr_layer_shell_v1 *>(wl_registry_bind(r, name, &zwlr_layer_shell_v1_interface, 3));
      else if (std::strcmp(iface, wl_seat_interface.name) == 0 && !s.seat) {
        // Binding above the advertised version is a protocol error, so the lower of the two is
        // taken: 9 gives 5, 3 gives 3. Only the first seat is used.
        s.seat =
            static_cast<wl_seat *>(wl_registry_bind(r, name, &wl_seat_interface, version < 5 ? version : 5));
        wl_seat_add_listener(s.seat, &seat_listener, &s);
      }
    },
    ignore_event,
};

const zwlr_layer_surface_v1_listener layer_listener{
    [](void *d, zwlr_layer_surface_v1 *l, std::uint32_t serial, std::uint32_t w, std::uint32_t h) {
      auto &s = *static_cast<State *>(d);
      // The ack must come before the commit inside draw, so that the commit counts as the answer
      // to this configure.
      zwlr_layer_surface_v1_ack_configure(l, serial);
      draw(s, static_cast<int>(w), static_cast<int>(h));
      // Later configures redraw at the new size without printing again.
      if (!s.ready) {
        s.ready = true;
        std::printf("ready\n");
        std::fflush(stdout);
      }
    },
    [](void *, zwlr_layer_surface_v1 *) { std::exit(0); },
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  State s;
  // The top byte is unused in XRGB8888. "00ff00" becomes 0xff00ff00.
  s.colour = 0xff000000u | static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
  wl_display *d = wl_display_connect(nullptr);
  if (!d) return 1;
  wl_registry_add_listener(wl_display_get_registry(d), &registry_listener, &s);
  // Waits until the globals have been announced, so the check below sees the bound ones. A missing
  // seat is tolerated: the surface shows but reports no pointer.
  wl_display_roundtrip(d);
  if (!s.compositor || !s.shm || !s.shell) return 1;
  s.surface = wl_compositor_create_surface(s.compositor);
  const auto layer =
      std::string(argv[1]) == "bottom" ? ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM : ZWLR_LAYER_SHELL_V1_LAYER_TOP;
  zwlr_layer_surface_v1 *l =
      zwlr_layer_shell_v1_get_layer_surface(s.shell, s.surface, nullptr, layer, "other");
  zwlr_layer_surface_v1_add_listener(l, &layer_listener, &s);
  // With no size set, all four anchors are required; the compositor then supplies the size in
  // configure. Zone -1 also stretches the surface beneath space reserved by panels.
  zwlr_layer_surface_v1_set_anchor(l, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                          ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_exclusive_zone(l, -1);
  // This commit has no buffer on purpose: it asks for the first configure, and attaching a buffer
  // before that is a protocol error.
  wl_surface_commit(s.surface);
  while (wl_display_dispatch(d) >= 0) {
  }
  return 0;
}
