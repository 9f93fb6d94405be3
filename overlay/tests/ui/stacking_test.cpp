// Fixtures name only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <map>

#include "ui/core/input_style.h"
#include "ui/core/stacking.h"

namespace veskar::overlay::ui {
namespace {

struct Win {
  bool visible = true, iconic = false;
  std::uint32_t ex = EX_TOPMOST, pid = 200;
  Rect rect{0, 0, 1920, 1080};
};

// A window order as a list from the top down; the overlay is window 1 at the bottom.
class Order : public WindowOrder {
 public:
  std::vector<Win> above_overlay;  // nearest first
  std::optional<Rect> monitor_rect(WindowRef) const override { return Rect{0, 0, 1920, 1080}; }
  WindowRef above(WindowRef w) const override { return w <= above_overlay.size() ? w + 1 : 0; }
  const Win &at(WindowRef w) const { return above_overlay.at(w - 2); }
  bool visible(WindowRef w) const override { return at(w).visible; }
  bool iconic(WindowRef w) const override { return at(w).iconic; }
  std::uint32_t ex_style(WindowRef w) const override { return at(w).ex; }
  std::uint32_t process_id(WindowRef w) const override { return at(w).pid; }
  std::optional<Rect> rect(WindowRef w) const override { return at(w).rect; }
};

constexpr std::uint32_t OWN = 100;

TEST(Stacking, OnlyAVisibleTopmostForeignWindowFillingTheMonitorCounts) {
  struct Case {
    const char *what;
    Win win;
    bool want;
  } cases[] = {
      {"fullscreen game", {}, true},
      {"larger than the monitor", {.rect = {-8, -8, 1928, 1088}}, true},
      {"borderless but smaller", {.rect = {0, 0, 1920, 1040}}, false},
      {"minimised", {.iconic = true}, false},
      {"invisible", {.visible = false}, false},
      {"not topmost", {.ex = 0}, false},
      {"our own panel", {.pid = OWN}, false},
  };
  for (const Case &c : cases) {
    Order o;
    o.above_overlay = {Win{.rect = {0, 1040, 1920, 1080}}, c.win};  // a taskbar first, never counts
    EXPECT_EQ(fullscreen_topmost_above(o, 1, OWN), c.want) << c.what;
  }
}

TEST(Stacking, WalksAtMost64WindowsUp) {
  Order o;
  o.above_overlay.assign(63, Win{.ex = 0});
  o.above_overlay.push_back(Win{});
  EXPECT_TRUE(fullscreen_topmost_above(o, 1, OWN));  // the 64th counts
  o.above_overlay.insert(o.above_overlay.begin(), Win{.ex = 0});
  EXPECT_FALSE(fullscreen_topmost_above(o, 1, OWN));  // the 65th is out of reach
  Order top;
  EXPECT_FALSE(fullscreen_topmost_above(top, 1, OWN));  // nothing above
}

}  // namespace
}  // namespace veskar::overlay::ui
