// Test helper: reading colours back from a cairo ARGB32 surface (premultiplied, native-endian words).
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdint>

#include "ui/core/look.h"

namespace veskar::overlay::ui::test {

struct Px {
  int r, g, b, a;  // straight (not premultiplied) 0..255
};

inline Px pixel(cairo_surface_t *s, int x, int y) {
  const auto *row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  const std::uint32_t v = reinterpret_cast<const std::uint32_t *>(row)[x];
  const int a = static_cast<int>(v >> 24);
  auto un = [a](std::uint32_t c) { return a ? static_cast<int>(std::lround(c * 255.0 / a)) : 0; };
  return {un((v >> 16) & 0xff), un((v >> 8) & 0xff), un(v & 0xff), a};
}

// Pixels in the box whose colour lies within `tol` (per channel, 0..255) of c and whose alpha is at
// least min_alpha.
inline int count_near(cairo_surface_t *s, int x0, int y0, int w, int h, const Color &c, int tol = 24,
                      int min_alpha = 128) {
  const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(sh, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(sw, x0 + w); ++x) {
      const Px p = pixel(s, x, y);
      if (p.a >= min_alpha && std::abs(p.r - c.r * 255) <= tol && std::abs(p.g - c.g * 255) <= tol &&
          std::abs(p.b - c.b * 255) <= tol)
        ++n;
    }
  return n;
}

inline Color hex(const char *text) {
  return *parse_color(text);
}

}  // namespace veskar::overlay::ui::test
