// Fixtures name only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "overlay/ui/core/layout.h"
#include "overlay/ui/core/rows.h"

namespace veskar::ui {
namespace {

// A channel "Raid" (id 5) with the local user 1 and others, and a "Lobby" (id 9).
ViewData raid() {
  ViewData v;
  v.connected = true;
  v.local_sess = 1;
  v.local_ch = 5;
  v.channels = {{5, "Raid"}, {9, "Lobby"}};
  v.users = {{1, {.name = "me", .ch = 5}},
             {2, {.name = "zed", .ch = 5, .self_mute = true, .hash = "h2"}},
             {3, {.name = "Anna", .ch = 5, .self_deaf = true}},
             {4, {.name = "bob", .ch = 5, .hash = "h4", .local_mute = true}},
             {7, {.name = "far", .ch = 9}}};
  return v;
}

std::vector<std::string> labels(const RowModel &m) {
  std::vector<std::string> out;
  for (const auto &r : m.local) out.push_back(r.label);
  return out;
}

TEST(Rows, LocalListOrderMarksAndNicknames) {
  ViewData v = raid();
  v.talking = {2, 7};
  v.whisper_shout = {3};
  Look look;
  look.priority = {"h4"};
  look.nicknames = {{"h2", "Zed the Great"}};
  SpeakTracker t;
  t.update(v, 0);
  const RowModel m = build_rows(v, look, t, MutedKeys{"name:Anna"}, 0);
  EXPECT_EQ(m.channel, "Raid");
  EXPECT_EQ(labels(m), (std::vector<std::string>{"bob", "Anna", "me", "Zed the Great"}));
  EXPECT_TRUE(m.local[0].priority);
  EXPECT_TRUE(m.local[0].muted);  // muted in Mumble
  EXPECT_TRUE(m.local[1].muted);  // stored preference
  EXPECT_EQ(m.local[1].talk, Talk::whisper_shout);
  EXPECT_TRUE(m.local[1].self_deaf);
  EXPECT_TRUE(m.local[2].self);
  EXPECT_EQ(m.local[3].talk, Talk::talking);
  EXPECT_TRUE(m.local[3].self_mute);
  EXPECT_EQ(m.local[3].initials, "ZT");
  ASSERT_EQ(m.global.size(), 1u);
  EXPECT_EQ(m.global[0].label, "far");
  EXPECT_EQ(m.global[0].channel, "Lobby");
}

TEST(Rows, SpeakTimeoutsDecideWhoStaysListed) {
  ViewData v = raid();
  Look look;
  look.active_only = true;
  look.speak_timeout_s = 3;
  look.global_speak_timeout_s = 5;
  SpeakTracker t;
  v.talking = {3, 7};
  t.update(v, 1000);
  v.talking.clear();
  t.update(v, 1500);
  auto at = [&](std::int64_t now) { return build_rows(v, look, t, {}, now); };
  EXPECT_EQ(labels(at(3999)), (std::vector<std::string>{"Anna"}));  // 2.999 s after she stopped
  EXPECT_EQ(at(3999).hidden, 3);
  EXPECT_TRUE(labels(at(4000)).empty());
  ASSERT_EQ(at(5999).global.size(), 1u);
  EXPECT_EQ(at(5999).global[0].talk, Talk::silent);  // fading out, still listed
  EXPECT_TRUE(at(6000).global.empty());
  look.global_speakers = false;
  EXPECT_TRUE(at(2000).global.empty());
}

TEST(Rows, AutoMinimalOnlyPastItsThreshold) {
  ViewData v = raid();  // four people in the channel
  Look look;
  look.auto_minimal = true;
  look.auto_minimal_threshold = 4;
  SpeakTracker t;
  t.update(v, 0);
  EXPECT_FALSE(build_rows(v, look, t, {}, 0).minimal);
  look.auto_minimal_threshold = 3;
  const RowModel m = build_rows(v, look, t, {}, 0);
  EXPECT_TRUE(m.minimal);
  EXPECT_TRUE(m.local.empty());
}

TEST(Rows, JoinHighlightForNewcomersOnlyAndForAWhile) {
  ViewData v = raid();
  SpeakTracker t;
  Look look;
  t.update(v, 0);  // everyone present at the first view is not a newcomer
  for (const auto &r : build_rows(v, look, t, {}, 0).local) EXPECT_FALSE(r.joined) << r.label;
  v.users[8] = {.name = "new", .ch = 5};
  t.update(v, 100);
  auto joined = [&](std::int64_t now) {
    for (const auto &r : build_rows(v, look, t, {}, now).local)
      if (r.id == 8) return r.joined;
    return false;
  };
  EXPECT_TRUE(joined(100 + JOIN_HIGHLIGHT_MS - 1));
  EXPECT_FALSE(joined(100 + JOIN_HIGHLIGHT_MS));
  // Our own move into another channel makes nobody there a newcomer.
  v.local_ch = 9;
  v.users[1].ch = 9;
  t.update(v, 5000);
  for (const auto &r : build_rows(v, look, t, {}, 5000).local) EXPECT_FALSE(r.joined) << r.label;
}

// The timer skips rebuilding until next_row_change: the rows must stay the same until then and change
// right then, whichever look decides what time does to them.
TEST(Rows, NextRowChangeIsWhenTimeAloneChangesTheRows) {
  ViewData v = raid();
  SpeakTracker t;
  t.update(v, 0);
  v.talking = {3, 7};  // Anna here and "far" in the Lobby talk, then stop
  t.update(v, 1000);
  v.talking = {2};  // zed goes on talking: no deadline of his own
  v.users[8] = {.name = "new", .ch = 5};
  t.update(v, 1500);
  struct Case {
    const char *name;
    bool active_only, join_highlight, global_speakers;
    std::int64_t change;  // expected next change after 1500
  } cases[] = {
      {"join highlight only", false, true, false, 1500 + JOIN_HIGHLIGHT_MS},
      {"active only: the speak timeout", true, false, false, 1000 + 3000},
      {"global list: its timeout", false, false, true, 1000 + 5000},
      {"all three: the first", true, true, true, 1500 + JOIN_HIGHLIGHT_MS},
      {"nothing timed", false, false, false, NO_ROW_CHANGE},
  };
  for (const Case &c : cases) {
    Look look;
    look.active_only = c.active_only;
    look.join_highlight = c.join_highlight;
    look.global_speakers = c.global_speakers;
    look.speak_timeout_s = 3;
    look.global_speak_timeout_s = 5;
    auto rows = [&](std::int64_t now) { return build_rows(v, look, t, {}, now); };
    const std::int64_t next = next_row_change(v, look, t, 1500);
    EXPECT_EQ(next, c.change) << c.name;
    if (next == NO_ROW_CHANGE) {
      EXPECT_EQ(rows(1500 + 3600 * 1000), rows(1500)) << c.name;
      continue;
    }
    EXPECT_EQ(rows(next - 1), rows(1500)) << c.name;
    EXPECT_NE(rows(next), rows(1500)) << c.name;
  }
  // Past every deadline nothing is left to wait for.
  Look all;
  all.active_only = all.join_highlight = all.global_speakers = true;
  all.speak_timeout_s = 3;
  all.global_speak_timeout_s = 5;
  EXPECT_EQ(next_row_change(v, all, t, 10000), NO_ROW_CHANGE);
}

TEST(Rows, DisconnectedViewIsAStatusLine) {
  ViewData v = raid();
  v.connected = false;
  SpeakTracker t;
  const RowModel m = build_rows(v, Look{}, t, {}, 0);
  EXPECT_TRUE(m.local.empty());
  EXPECT_TRUE(m.global.empty());
}

TEST(Rows, Initials) {
  EXPECT_EQ(initials_of("zed the great"), "ZT");
  EXPECT_EQ(initials_of("bob"), "Bo");
  EXPECT_EQ(initials_of("[TAG] anna"), "TA");
  EXPECT_EQ(initials_of("x"), "X");
  EXPECT_EQ(initials_of("__"), "?");
  EXPECT_EQ(initials_of("Émile Zola"), "ÉZ");
}

// Every character is 10 px wide, whatever its size.
struct FixedMeasure : TextMeasure {
  float text_width(std::string_view s, float, int) const override { return 10.f * s.size(); }
};

TEST(Layout, PillsFitTheirContentUpToTheWidthAndPanelRowsSpanIt) {
  ViewData v = raid();
  v.talking = {7};
  SpeakTracker t;
  t.update(v, 0);
  Look look;
  const RowModel m = build_rows(v, look, t, {}, 0);
  const Layout l = layout_rows(m, look, FixedMeasure{}, 0);
  // channel, four people, header, one global row
  ASSERT_EQ(l.items.size(), 7u);
  EXPECT_EQ(l.items[0].kind, ItemKind::channel);
  const Item &anna = l.items[1];
  EXPECT_EQ(anna.kind, ItemKind::person);
  // padding 7 + avatar 18 + gap 6 + "Anna" 40 + one icon (6 + 14 + 4) + right padding 8
  EXPECT_FLOAT_EQ(anna.box.w, 7 + 18 + 6 + 40 + 24 + 8);
  EXPECT_FLOAT_EQ(l.items[2].box.y, anna.box.bottom() + look.row_gap);
  EXPECT_EQ(l.items[5].kind, ItemKind::global_header);
  EXPECT_FLOAT_EQ(l.height, l.items.back().box.bottom());
  EXPECT_EQ(person_at(l, 5, anna.box.y + 1), &l.items[1]);
  EXPECT_EQ(person_at(l, anna.box.right() + 1, anna.box.y + 1), nullptr);

  look.nicknames["name:Anna"] = std::string(40, 'a');
  look.style = "panel";
  const Layout p = layout_rows(build_rows(v, look, t, {}, 0), look, FixedMeasure{}, 0);
  for (const Item &it : p.items) EXPECT_FLOAT_EQ(it.box.w, look.width);
  look.style = "transparent";
  const Layout q = layout_rows(build_rows(v, look, t, {}, 0), look, FixedMeasure{}, 0);
  EXPECT_FLOAT_EQ(q.items[1].box.w, look.width);  // a long name is capped, not wider than the overlay
}

TEST(Look, ReadsKeysAndKeepsDefaultsForMissingOrIllTypedOnes) {
  const Look l = look_from({{"font_size", 20},
                            {"accent_color", "#FF0000"},
                            {"compact", "yes"},
                            {"ws_color", "red"},
                            {"priority", {"a", 3, "b"}},
                            {"overlay_style", "panel"}});
  EXPECT_EQ(l.font_size, 20);
  EXPECT_EQ(l.accent, (Color{1, 0, 0, 1}));
  EXPECT_FALSE(l.compact);
  EXPECT_EQ(l.ws, *parse_color("#ad5ecf"));
  EXPECT_EQ(l.priority, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(l.style, "panel");
  EXPECT_EQ(look_from(nlohmann::json::object()), Look{});
  EXPECT_FALSE(parse_color("#12345"));
  EXPECT_FALSE(parse_color("#12345g"));
  EXPECT_EQ(parse_color("#00000080")->a, 128 / 255.f);
}

}  // namespace
}  // namespace veskar::ui
