// What the overlay's drawing needs from a graphics system: filled and outlined rounded rectangles,
// ellipses, lines, and one line of text with its measure. Coordinates are device-independent pixels; the
// implementation scales them. Used on the user interface thread between begin and end of one frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "ui/core/geometry.h"
#include "ui/core/look.h"

namespace veskar::overlay::ui {

enum class Align { left, center, right };

struct TextStyle {
  float size = 16;
  int weight = 400;
  Color color;
  Align align = Align::left;
  bool wrap = false;  // break at words instead of cutting with an ellipsis
};

class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // Advance width of one line of UTF-8 text.
  virtual float text_width(std::string_view utf8, float size, int weight) const = 0;
};

class Canvas : public TextMeasure {
 public:
  virtual void clear() = 0;  // fully transparent
  virtual void fill_round_rect(const RectF &r, float radius, const Color &c) = 0;
  virtual void stroke_round_rect(const RectF &r, float radius, float width, const Color &c) = 0;
  virtual void fill_ellipse(float cx, float cy, float rx, float ry, const Color &c) = 0;
  virtual void stroke_ellipse(float cx, float cy, float rx, float ry, float width, const Color &c) = 0;
  virtual void line(float x0, float y0, float x1, float y1, float width, const Color &c) = 0;
  // Vertically centred in r: one line cut with an ellipsis, or words wrapped when style.wrap.
  virtual void text(std::string_view utf8, const RectF &r, const TextStyle &style) = 0;
  // Paints what `draw` paints inside `box`. An implementation may keep the picture under `key` (a hash
  // of everything the picture depends on, the box's size included) and copy it on later frames instead
  // of drawing again: a list of fifty people then costs fifty copies, not hundreds of shapes. `draw`
  // must stay inside `box`. The default draws every time.
  virtual void cached(std::uint64_t key, const RectF &box, const std::function<void()> &draw) {
    (void)key;
    (void)box;
    draw();
  }
};

}  // namespace veskar::overlay::ui
