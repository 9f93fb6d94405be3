#include <gtest/gtest.h>

#include <vector>

#include "ui/core/placement.h"

namespace veskar::overlay::ui {
namespace {

// Primary 1920x1040 work area (taskbar below), a second screen to its right.
const Rect primary{0, 0, 1920, 1040};
const std::vector<Rect> two{primary, {1920, 0, 3840, 1080}};

TEST(Placement, KeepsPositionsWhoseProbePointIsOnSomeScreen) {
  EXPECT_EQ(on_screen(50, 50, 225, 300, two, primary), (Point{50, 50}));
  EXPECT_EQ(on_screen(2500, 900, 225, 300, two, primary), (Point{2500, 900}));  // second screen, partly off
  EXPECT_EQ(on_screen(-39, -39, 225, 300, two, primary), (Point{-39, -39}));    // probe at (1,1)
}

TEST(Placement, SliverOrRemovedScreenComesBackIntoThePrimary) {
  EXPECT_EQ(on_screen(-41, 100, 225, 300, two, primary), (Point{0, 100}));  // probe just off the left
  EXPECT_EQ(on_screen(1900, 1010, 225, 300, {&primary, 1}, primary), (Point{1695, 740}));
  EXPECT_EQ(on_screen(5000, -800, 225, 300, two, primary), (Point{1695, 0}));  // a screen that is gone
  EXPECT_EQ(on_screen(100, 100, 10, 10, std::vector<Rect>{}, primary),
            (Point{100, 100}));  // inside primary after all
}

TEST(Placement, TinyWindowProbesItsOwnSize) {
  // A 20 px window at the right edge: the probe is 20 px in, not 40, so it stays.
  EXPECT_EQ(on_screen(1899, 500, 20, 20, {&primary, 1}, primary), (Point{1899, 500}));
}

// 1280x720 screen; each case: the window before, its new size, where it must end.
TEST(Placement, AGrowingOrMovedListStaysWholeOnTheScreenAnchoredToItsNearestCorner) {
  const Rect area{0, 0, 1280, 720};
  struct Case {
    const char *what;
    Rect before;
    int w, h;
    Rect after;
  } cases[] = {
      {"top left grows down", {20, 20, 245, 55}, 225, 400, {20, 20, 245, 420}},
      {"bottom left grows up", {20, 600, 245, 700}, 225, 300, {20, 400, 245, 700}},
      {"right aligns right", {1035, 20, 1260, 55}, 300, 200, {960, 20, 1260, 220}},
      {"bottom right grows up and left", {1035, 665, 1260, 700}, 300, 400, {960, 300, 1260, 700}},
      {"stranded by a smaller screen", {1600, 810, 1825, 845}, 225, 600, {1055, 120, 1280, 720}},
      {"taller than the screen keeps its top", {20, 300, 245, 400}, 225, 900, {20, 0, 245, 900}},
      {"shrinking at the bottom keeps the bottom", {20, 300, 245, 700}, 225, 35, {20, 665, 245, 700}},
  };
  for (const Case &c : cases) EXPECT_EQ(regrow(c.before, c.w, c.h, area), c.after) << c.what;
}

TEST(Placement, CornerPresetsSitInsideTheScreenAtTheirCorner) {
  const Rect area{1920, 0, 3840, 1040};  // a second screen
  EXPECT_EQ(corner_position({false, false}, 225, 300, area, 16), (Point{1936, 16}));
  EXPECT_EQ(corner_position({true, false}, 225, 300, area, 16), (Point{3599, 16}));
  EXPECT_EQ(corner_position({false, true}, 225, 300, area, 16), (Point{1936, 724}));
  EXPECT_EQ(corner_position({true, true}, 225, 300, area, 16), (Point{3599, 724}));
  EXPECT_EQ(corner_position({true, true}, 225, 2000, area, 16), (Point{3599, 0}));  // too tall: top on screen
}

// A preset holds its corner however the list grows or wherever it was; "free" regrows from where it is.
TEST(Placement, PositionPresetsHoldTheirCornerAndFreeRegrows) {
  const Rect area{0, 0, 1280, 720};
  const Rect where{600, 300, 825, 335};  // mid-screen, nearest the top left
  struct Case {
    const char *position;
    Rect after;
  } cases[] = {
      {"top_left", {20, 20, 245, 420}},     {"top_right", {1035, 20, 1260, 420}},
      {"bottom_left", {20, 300, 245, 700}}, {"bottom_right", {1035, 300, 1260, 700}},
      {"free", {600, 300, 825, 700}},       {"nonsense", {600, 300, 825, 700}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(place_list(where, 225, 400, area, c.position, 20), c.after) << c.position;
  EXPECT_EQ(preset_corner("free"), std::nullopt);
  EXPECT_EQ(preset_corner("bottom_right"), (Anchor{true, true}));
}

TEST(ToolbarLift, MovesTheWindowUpOrTheRowsDownNearTheTop) {
  const Lift far = toolbar_lift(300, 30, 6, 0);
  EXPECT_EQ(far.window_up, 36);
  EXPECT_EQ(far.rows_down, 0);
  const Lift near = toolbar_lift(10, 30, 6, 0);
  EXPECT_EQ(near.window_up, 10);
  EXPECT_EQ(near.rows_down, 26);
  const Lift top = toolbar_lift(-5, 30, 6, 0);  // already above the screen's top: never further up
  EXPECT_EQ(top.window_up, 0);
  EXPECT_EQ(top.rows_down, 36);
}

}  // namespace
}  // namespace veskar::overlay::ui
