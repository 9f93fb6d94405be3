// Test helper: one frame of the cairo canvas into a fresh ARGB32 image surface of w x h points at
// `scale` (its pixels rounded up), `paint` drawing between the canvas's begin and end. A begin the canvas
// refuses is the test's failure, with the canvas's reason; the blank surface is still returned so that
// the caller's own checks go on to fail rather than crash.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ui/x11/cairo_canvas.h"

namespace veskar::overlay::ui::test {

inline SurfacePtr cairo_frame(CairoCanvas &canvas, float w, float h, float scale,
                              const std::function<void()> &paint) {
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(w * scale)),
                                          static_cast<int>(std::ceil(h * scale))));
  if (!canvas.begin(s.get(), scale)) {
    ADD_FAILURE() << "the canvas refused the frame: " << canvas.error();
    return s;
  }
  canvas.clear();
  paint();
  canvas.end();
  return s;
}

}  // namespace veskar::overlay::ui::test
