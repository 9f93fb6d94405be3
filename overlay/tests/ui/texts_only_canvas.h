// Test helper: a canvas that draws no shapes, for the tests that look only at the texts a painter asks
// for. A test derives from it and gives text() and text_width() (what it notes, how wide it measures).
#pragma once

#include "ui/core/canvas.h"

namespace veskar::overlay::ui {

class TextsOnlyCanvas : public Canvas {
 public:
  void clear() override {}
  void fill_round_rect(const RectF &, float, const Color &) override {}
  void stroke_round_rect(const RectF &, float, float, const Color &) override {}
  void fill_ellipse(float, float, float, float, const Color &) override {}
  void stroke_ellipse(float, float, float, float, float, const Color &) override {}
  void line(float, float, float, float, float, const Color &) override {}
};

}  // namespace veskar::overlay::ui
