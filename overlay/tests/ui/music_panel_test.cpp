// The music panel's logic: the time it shows, what a press on each of its parts does, which parts each
// form offers under the pointer, where it sits in the scene, and its settings read from the file.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <set>

#include "ui/core/music_input.h"
#include "ui/core/music_panel.h"
#include "ui/core/scene.h"

namespace veskar::overlay::ui {
namespace {

MusicPanel playing(std::int64_t duration_ms, int elapsed_s) {
  MusicPanel p;
  p.linked = true;
  p.now = MusicTrackLine{"Iron Sky", "The Wolves", duration_ms};
  p.elapsed_s = elapsed_s;
  return p;
}

TEST(MusicPanel, TimeTextFollowsTheModeAndTheTracksLength) {
  struct Case {
    std::int64_t duration_ms;
    int elapsed_s;
    bool remaining;
    const char *text;
  } cases[] = {
      {200000, 0, false, "0:00"},
      {200000, 83, false, "1:23"},
      {200000, 83, true, "-1:57"},
      {0, 83, true, "1:23"},         // length unknown: elapsed even in remaining mode
      {200000, 250, true, "-0:00"},  // past the end (the hub moves on soon) never goes below zero
      {4000000, 3725, false, "1:02:05"},
      {4000000, 3725, true, "-4:35"},
  };
  for (const Case &c : cases) {
    MusicPanel p = playing(c.duration_ms, c.elapsed_s);
    p.remaining = c.remaining;
    EXPECT_EQ(music_time_text(p), c.text) << c.duration_ms << " " << c.elapsed_s << " " << c.remaining;
  }
  EXPECT_EQ(music_time_text(MusicPanel{}), "");
}

// Every part each form shows answers under the pointer, and no part the form leaves out does: a scan
// of the whole box finds exactly the expected set (overlapping boxes would hide one).
TEST(MusicPanel, EachFormOffersItsOwnParts) {
  using P = MusicPart;
  struct Case {
    const char *what;
    MusicPanel panel;
    bool edit;
    std::set<P> parts;
  };
  MusicPanel unlinked;
  MusicPanel skip = playing(200000, 10);
  skip.can_skip = true;
  skip.next = {{"Second", "", 0}, {"Third", "B", 0}};
  MusicPanel no_skip = playing(200000, 10);
  MusicPanel idle;
  idle.linked = true;
  auto compact = [](MusicPanel p) {
    p.compact = true;
    return p;
  };
  const Case cases[] = {
      {"unlinked", unlinked, false, {P::body, P::compact, P::link}},
      {"unlinked in edit mode", unlinked, true, {P::body, P::compact, P::link, P::lock}},
      {"playing, may skip", skip, false, {P::body, P::compact, P::time, P::skip, P::mute, P::slider}},
      {"playing, may not skip", no_skip, false, {P::body, P::compact, P::time, P::mute, P::slider}},
      {"nothing playing", idle, false, {P::body, P::compact, P::mute, P::slider}},
      {"compact, may skip, edit",
       compact(skip),
       true,
       {P::body, P::compact, P::lock, P::time, P::skip, P::mute, P::slider}},
      {"compact unlinked", compact(unlinked), false, {P::body, P::compact, P::link}},
  };
  for (const Case &c : cases) {
    const RectF at{10, 20, music_width(c.panel), music_height(c.panel)};
    std::set<P> found;
    for (float y = at.y - 2; y < at.bottom() + 2; y += 1)
      for (float x = at.x - 2; x < at.right() + 2; x += 1) {
        const P part = music_part_at(at, c.panel, c.edit, x, y);
        if (part != P::none) found.insert(part);
        if (!at.contains(x, y)) {
          EXPECT_EQ(part, P::none) << c.what;
        }
      }
    EXPECT_EQ(found, c.parts) << c.what;
  }
}

TEST(MusicPanel, HeightAndWidthOfEachForm) {
  MusicPanel p = playing(200000, 0);
  const float bare = music_height(p);
  p.next = {{"a"}, {"b"}};
  const float two = music_height(p);
  EXPECT_GT(two, bare);
  p.next = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}};
  EXPECT_LT(music_height(p) - bare, 2 * (two - bare)) << "the next tracks shown stop at three";
  EXPECT_EQ(music_width(p), MUSIC_W);
  p.compact = true;
  EXPECT_EQ(music_height(p), MUSIC_COMPACT_H) << "one line whatever the queue";
  p.compact_width = 520;
  EXPECT_EQ(music_width(p), 520);
  p.compact_width = 0;  // the file allows it; the controls still fit
  EXPECT_EQ(music_width(p), MUSIC_COMPACT_MIN_W);
}

TEST(MusicPanel, PressesChangeTheRadioSettingsOrAskTheSession) {
  using P = MusicPart;
  using Ask = MusicPress::Ask;
  MusicPanel p = playing(200000, 10);
  p.volume = 70;
  p.before_mute = 30;
  MusicPanel muted = p;
  muted.volume = 0;
  muted.before_mute = 70;
  MusicPanel muted_empty = muted;
  muted_empty.before_mute = 0;
  MusicPanel may_skip = p;
  may_skip.can_skip = true;
  MusicPanel unlocked = p;
  unlocked.locked = false;
  MusicPanel remaining = p;
  remaining.remaining = true;
  MusicPanel unlinked;
  struct Case {
    const char *what;
    MusicPanel panel;
    bool edit;
    P part;
    Json settings;
    Ask ask;
    bool drag;
  } cases[] = {
      {"mute keeps the level",
       p,
       false,
       P::mute,
       {{"radio_volume", 0}, {"radio_volume_before_mute", 70}},
       Ask::none,
       false},
      {"un-mute returns to it",
       muted,
       false,
       P::mute,
       {{"radio_volume", 70}, {"radio_volume_before_mute", 70}},
       Ask::none,
       false},
      {"un-mute with nothing kept",
       muted_empty,
       false,
       P::mute,
       {{"radio_volume", 50}, {"radio_volume_before_mute", 0}},
       Ask::none,
       false},
      {"time to remaining", p, false, P::time, {{"radio_time_mode", "remaining"}}, Ask::none, false},
      {"time back to elapsed", remaining, false, P::time, {{"radio_time_mode", "elapsed"}}, Ask::none, false},
      {"compact form", p, false, P::compact, {{"radio_compact", true}}, Ask::none, false},
      {"lock in edit mode", p, true, P::lock, {{"radio_panel_locked", false}}, Ask::none, false},
      {"skip allowed", may_skip, false, P::skip, Json::object(), Ask::skip, false},
      {"skip not allowed", p, false, P::skip, Json::object(), Ask::none, false},
      {"link", unlinked, false, P::link, Json::object(), Ask::link, false},
      {"body, unlocked, edit: drag", unlocked, true, P::body, Json::object(), Ask::none, true},
      {"body, locked: no drag", p, true, P::body, Json::object(), Ask::none, false},
      {"body, unlocked, not edit: no drag", unlocked, false, P::body, Json::object(), Ask::none, false},
  };
  for (const Case &c : cases) {
    const RectF at{0, 0, music_width(c.panel), music_height(c.panel)};
    const MusicPress r = press_music(at, c.panel, c.edit, c.part, 0);
    EXPECT_EQ(r.settings, c.settings) << c.what;
    EXPECT_EQ(r.ask, c.ask) << c.what;
    EXPECT_EQ(r.drag, c.drag) << c.what;
    EXPECT_FALSE(r.slide) << c.what;
  }
}

TEST(MusicPanel, TheSliderSetsTheLevelUnderThePointerAndSlides) {
  for (bool compact : {false, true}) {
    MusicPanel p = playing(200000, 10);
    p.compact = compact;
    p.volume = 40;
    const RectF at{5, 5, music_width(p), music_height(p)};
    // The slider's ends: found by scanning its row for the part.
    float left = 1e9f, right = -1e9f;
    for (float y = at.y; y < at.bottom() && right < 0; y += 1)
      for (float x = at.x; x < at.right(); x += 1)
        if (music_part_at(at, p, false, x, y) == MusicPart::slider) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    ASSERT_LT(left, right) << compact;
    EXPECT_EQ(music_volume_at(at, p, left), 0) << compact;
    EXPECT_EQ(music_volume_at(at, p, right), 100) << compact;
    EXPECT_NEAR(music_volume_at(at, p, (left + right) / 2), 50, 1) << compact;
    const MusicPress r = press_music(at, p, false, MusicPart::slider, right);
    EXPECT_TRUE(r.slide);
    EXPECT_EQ(r.settings, (Json{{"radio_volume", 100}}));
    float knob = left;
    while (knob < right && music_volume_at(at, p, knob) < p.volume) knob += 0.5f;
    EXPECT_TRUE(press_music(at, p, false, MusicPart::slider, knob).settings.empty())
        << "pressing the knob where it is changes nothing";
  }
}

TEST(MusicPanel, BoxIsBelowTheListUntilDraggedThenKeptInsideTheRoom) {
  MusicPanel p = playing(200000, 0);
  const float h = music_height(p);
  struct Case {
    const char *what;
    std::optional<int> x, y;
    float left, top;
  } cases[] = {
      {"never dragged", std::nullopt, std::nullopt, 0, 150},
      {"dragged", 300, 40, 300, 30 + 40},
      {"past the right edge", 2000, 40, 800 - MUSIC_W, 70},
      {"past the bottom", 10, 5000, 10, 600 - h},
      {"above the list, and left as far as the screen goes", -500, -80, -100, 30},
      {"only one coordinate saved", 300, std::nullopt, 0, 150},
  };
  for (const Case &c : cases) {
    p.x = c.x;
    p.y = c.y;
    const RectF r = music_box(p, 150, 30, 100, 800, 600);
    EXPECT_EQ(r.x, c.left) << c.what;
    EXPECT_EQ(r.y, c.top) << c.what;
    EXPECT_EQ(r.w, MUSIC_W) << c.what;
  }
  // Below a list near the screen's right edge, the panel opens towards the left.
  p.x.reset();
  p.y.reset();
  EXPECT_EQ(music_box(p, 150, 30, 500, 100, 600).x, 100 - MUSIC_W);
  EXPECT_EQ(music_box(p, 150, 30, 50, 100, 600).x, -50) << "as far as the screen goes";
}

TEST(MusicPanel, SettingsComeFromTheRadioKeys) {
  const MusicPanel p = with_settings(playing(1000, 1), read_settings(Json{{"radio_volume", 130},
                                                                          {"radio_volume_before_mute", 20},
                                                                          {"radio_time_mode", "remaining"},
                                                                          {"radio_compact", true},
                                                                          {"radio_compact_width", 300},
                                                                          {"radio_panel_locked", false},
                                                                          {"radio_panel_x", 12},
                                                                          {"radio_panel_y", 34}}));
  EXPECT_EQ(p.volume, 100);
  EXPECT_EQ(p.before_mute, 20);
  EXPECT_TRUE(p.remaining && p.compact && !p.locked);
  EXPECT_EQ(p.compact_width, 300);
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 34);
  EXPECT_TRUE(p.linked && p.now) << "the session's fields stay";
  // The session's side leaves the settings' alone, and the other way round.
  music::MusicView view;
  view.now = music::MusicTrack{3, "Low Sun", "Kestrel", "ben", "http://hub/3", 180000};
  view.position_ms = 61999;
  view.paused = true;
  view.next = {{4, "Later", "", "ben", "http://hub/4", 1000}};
  const MusicPanel s = with_session(p, view, true);
  EXPECT_EQ(s.now, (MusicTrackLine{"Low Sun", "Kestrel", 180000}));
  EXPECT_EQ(s.elapsed_s, 61);
  EXPECT_TRUE(s.paused && s.linked && !s.can_skip);
  ASSERT_EQ(s.next.size(), 1u);
  EXPECT_EQ(s.volume, 100);
  EXPECT_EQ(s.x, 12);
  EXPECT_FALSE(with_session(s, music::MusicView{}, false).now);
  const MusicPanel d = with_settings(MusicPanel{}, read_settings(Json{{"radio_time_mode", "backwards"}}));
  EXPECT_FALSE(d.remaining);
  EXPECT_TRUE(d.locked);
  EXPECT_FALSE(d.x || d.y);
}

// Every character is 8 px wide.
struct Measure : TextMeasure {
  float text_width(std::string_view s, float, int) const override { return 8.f * s.size(); }
};

TEST(MusicPanel, SceneStacksItBelowTheListAndAnswersForIt) {
  Measure m;
  Scene scene;
  RowModel rows;
  rows.connected = true;
  rows.channel = "Raid";
  scene.set_rows(rows);
  const SizeF closed = scene.measure(m);
  MusicPanel p = playing(200000, 5);
  p.can_skip = true;
  scene.set_music_panel(p);
  scene.set_music(true);
  const SizeF open = scene.measure(m);
  EXPECT_EQ(open.h, closed.h + 6 + music_height(p));
  const RectF box = scene.music_rect();
  EXPECT_EQ(box.y, closed.h + 6);
  EXPECT_EQ(scene.hit(box.x + box.w / 2, box.bottom() - 3).kind, Hit::Kind::music);

  // A change of what plays repaints; one of its size lays out again.
  scene.clean();
  p.elapsed_s = 6;
  scene.set_music_panel(p);
  EXPECT_TRUE(scene.dirty());
  p.next = {{"Next one"}};
  scene.set_music_panel(p);
  EXPECT_GT(scene.measure(m).h, open.h);

  // Dragged beside the list, it takes no room below it.
  p.next.clear();
  p.x = 260;
  p.y = 0;
  scene.set_music_panel(p);
  const SizeF beside = scene.measure(m);
  EXPECT_EQ(scene.music_rect().x, 260);
  EXPECT_EQ(beside.w, 260 + MUSIC_W);
  EXPECT_EQ(beside.h, std::max(closed.h, music_height(p)));
  EXPECT_EQ(scene.hit(262, 40).kind, Hit::Kind::music);

  // Near the screen's right edge, stacked below: it opens left of the list's corner and the surface
  // starts that much further left (as with a card on the left).
  p.x.reset();
  p.y.reset();
  p.compact = true;
  p.compact_width = 420;
  scene.set_music_panel(p);
  scene.set_room(600, 300, 500);
  const SizeF near_edge = scene.measure(m);
  EXPECT_EQ(scene.music_rect().x, 300 - 420);
  EXPECT_EQ(scene.left_extent(), 120);
  EXPECT_EQ(near_edge.w, 420);
  EXPECT_EQ(scene.hit(5, scene.music_rect().y + 5).kind, Hit::Kind::music) << "surface coordinates";
}

// The pointer from press to release as both windows feed it: a slide sends steps that are not saved and
// a saved end; a drag in edit mode shows the panel where it goes and writes the place kept on the screen.
TEST(MusicPanel, PointerSlidesTheVolumeAndDragsThePanel) {
  Measure m;
  Scene scene;
  RowModel rows;
  rows.connected = true;
  scene.set_rows(rows);
  MusicPanel p = playing(200000, 5);
  p.volume = 20;
  p.locked = false;
  scene.set_music_panel(p);
  scene.set_music(true);
  scene.set_room(500, 600);
  scene.measure(m);
  RectF box = scene.music_rect();
  // The slider's row, found through the hit test.
  float sy = -1, sx = 0;
  for (float y = box.y; y < box.bottom() && sy < 0; y += 1)
    for (float x = box.x; x < box.right() && sy < 0; x += 1)
      if (scene.hit(x, y).music == MusicPart::slider) {
        sy = y;
        sx = x;
      }
  ASSERT_GE(sy, 0);
  MusicPointer pointer;
  MusicInput in = pointer.press(scene, scene.hit(sx + 20, sy), sx + 20, sy);
  EXPECT_TRUE(in.taken && pointer.active());
  EXPECT_FALSE(in.done);
  ASSERT_TRUE(in.settings.contains("radio_volume"));
  p.volume = in.settings["radio_volume"];
  scene.set_music_panel(p);                        // the application's answer comes back through the settings
  in = pointer.move(scene, box.right(), sy + 30);  // off the slider's row: still sliding
  EXPECT_EQ(in.settings, (Json{{"radio_volume", 100}}));
  EXPECT_FALSE(in.done);
  p.volume = 100;
  scene.set_music_panel(p);
  in = pointer.release(scene);
  EXPECT_EQ(in.settings, (Json{{"radio_volume", 100}}));
  EXPECT_TRUE(in.done);
  EXPECT_FALSE(pointer.active());

  // Outside edit mode the panel's body is not a handle; in edit mode, unlocked, it is.
  const float bx = box.x + box.w / 2, by = box.y + 3;
  EXPECT_FALSE(pointer.press(scene, scene.hit(bx, by), bx, by).taken);
  scene.set_edit(true);
  scene.measure(m);
  box = scene.music_rect();
  in = pointer.press(scene, scene.hit(bx, box.y + 3), bx, box.y + 3);
  EXPECT_TRUE(in.taken && pointer.active());
  pointer.move(scene, bx + 30, box.y + 3 + 1000);  // far past the bottom
  scene.measure(m);
  EXPECT_EQ(scene.music_rect().x, box.x + 30);
  EXPECT_EQ(scene.music_rect().bottom(), 500) << "kept on the screen";
  in = pointer.release(scene);
  EXPECT_EQ(in.settings, (Json{{"radio_panel_x", static_cast<int>(box.x + 30)},
                               {"radio_panel_y", static_cast<int>(500 - music_height(p) - scene.band())}}));
}

}  // namespace
}  // namespace veskar::overlay::ui
