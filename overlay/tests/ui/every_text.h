// Every state of the overlay that shows one of the painter's catalog texts (status lines, the rows'
// header and "+N more", the talk-time card in each period and reset step, each notice with the music
// panel, the person's card in each of its forms, the clan's channel tree in each of its states), each
// laid out as a Scene and handed to `frame`, which measures and paints it. For the translation checks of
// both windows, with the scene their screenshots in each language share. One thread.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "ui/core/scene.h"

namespace veskar::overlay::ui {

void every_text_scene(const std::function<void(Scene &)> &frame);

// The "card" demo scene (the overlay with its notice and a person's card) and a talk-time card ranking one
// person, laid out in the interface's language: what both windows' screenshots show in each language.
// False when the demo scene could not be made.
bool card_scene_with_ranking(Scene &scene, const TextMeasure &measure);

// Draws through another canvas and notes every text asked for, to show each catalog text was drawn.
class Noting : public Canvas {
 public:
  explicit Noting(Canvas &c) : c_(c) {}
  std::set<std::string> drawn;
  void clear() override { c_.clear(); }
  void fill_round_rect(const RectF &r, float radius, const Color &c) override {
    c_.fill_round_rect(r, radius, c);
  }
  void stroke_round_rect(const RectF &r, float radius, float w, const Color &c) override {
    c_.stroke_round_rect(r, radius, w, c);
  }
  void fill_ellipse(float cx, float cy, float rx, float ry, const Color &c) override {
    c_.fill_ellipse(cx, cy, rx, ry, c);
  }
  void stroke_ellipse(float cx, float cy, float rx, float ry, float w, const Color &c) override {
    c_.stroke_ellipse(cx, cy, rx, ry, w, c);
  }
  void line(float x0, float y0, float x1, float y1, float w, const Color &c) override {
    c_.line(x0, y0, x1, y1, w, c);
  }
  void text(std::string_view utf8, const RectF &r, const TextStyle &s) override {
    drawn.emplace(utf8);
    c_.text(utf8, r, s);
  }
  float text_width(std::string_view utf8, float size, int weight) const override {
    return c_.text_width(utf8, size, weight);
  }

 private:
  Canvas &c_;
};

}  // namespace veskar::overlay::ui
