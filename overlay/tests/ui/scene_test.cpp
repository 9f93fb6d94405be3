// The scene's parts that react to the mouse (notice button, person's card, slider) and the keys under
// which rows are kept as pictures; the per-person choices kept in the settings.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/person_prefs.h"
#include "ui/core/scene.h"

namespace veskar::overlay::ui {
namespace {

// Every character is 8 px wide; records the keys of the pictures asked for.
struct RecordingCanvas : Canvas {
  std::vector<std::uint64_t> keys;
  std::vector<std::string> texts;
  std::vector<float> sizes;
  float text_width(std::string_view s, float, int) const override { return 8.f * s.size(); }
  void clear() override {}
  void fill_round_rect(const RectF &r, float, const Color &c) override { fills.emplace_back(r, c); }
  std::vector<std::pair<RectF, Color>> strokes, fills;
  void stroke_round_rect(const RectF &r, float, float, const Color &c) override {
    strokes.emplace_back(r, c);
  }
  void fill_ellipse(float, float, float, float, const Color &) override {}
  void stroke_ellipse(float, float, float, float, float, const Color &) override {}
  void line(float, float, float, float, float, const Color &) override {}
  void text(std::string_view s, const RectF &, const TextStyle &st) override {
    texts.emplace_back(s);
    sizes.push_back(st.size);
  }
  void cached(std::uint64_t key, const RectF &, const std::function<void()> &draw) override {
    keys.push_back(key);
    draw();
  }
};

RowModel three() {
  RowModel m;
  m.connected = true;
  m.channel = "Raid";
  m.local = {{.id = 1, .key = "a", .label = "Ann", .initials = "A"},
             {.id = 2, .key = "b", .label = "Bo", .initials = "B"},
             {.id = 3, .key = "c", .label = "Cy", .initials = "C"}};
  return m;
}

std::vector<std::uint64_t> keys_of(Scene &s) {
  RecordingCanvas c;
  s.paint(c);
  return c.keys;
}

TEST(Scene, RowPicturesChangeOnlyWithTheirRowOrTheLook) {
  Scene s;
  s.set_rows(three());
  const auto first = keys_of(s);
  ASSERT_EQ(first.size(), 4u);  // channel line and three people
  EXPECT_EQ(keys_of(s), first);

  for (auto change : std::vector<void (*)(PersonRow &)>{
           [](PersonRow &r) { r.talk = Talk::talking; }, [](PersonRow &r) { r.talk = Talk::whisper_shout; },
           [](PersonRow &r) { r.self_mute = true; }, [](PersonRow &r) { r.muted = true; },
           [](PersonRow &r) { r.priority = true; }, [](PersonRow &r) { r.joined = true; },
           [](PersonRow &r) { r.label = "Bob"; }, [](PersonRow &r) { r.audio.db = 4; }}) {
    RowModel m = three();
    change(m.local[1]);
    s.set_rows(m);
    const auto now = keys_of(s);
    ASSERT_EQ(now.size(), first.size());
    EXPECT_EQ(now[0], first[0]);
    EXPECT_EQ(now[1], first[1]);
    EXPECT_NE(now[2], first[2]);
    EXPECT_EQ(now[3], first[3]);
  }

  s.set_rows(three());
  Look look;
  look.accent = *parse_color("#ff0000");
  s.set_look(look);
  const auto recoloured = keys_of(s);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_NE(recoloured[i], first[i]);
}

TEST(Scene, RowsBelowTheVisibleHeightAreNotPainted) {
  Scene s;
  s.set_rows(three());
  RecordingCanvas c;
  s.paint(c, 40);  // the channel line and the first person start above 40
  EXPECT_EQ(c.keys.size(), 2u);
}

TEST(Scene, NoticeButtonIsHitOnlyWhenTheNoticeHasOne) {
  Scene s;
  s.set_rows(three());
  RecordingCanvas c;
  s.set_notice(Notice{"Mumble plugin is outdated", "Open the plugin folder"});
  const SizeF size = s.measure(c);
  // The button is the notice's lower line.
  EXPECT_EQ(s.hit(size.w / 2, size.h - 16).kind, Hit::Kind::notice_button);
  s.set_notice(Notice{"Plugin updated. Restart Mumble", ""});
  const SizeF plain = s.measure(c);
  EXPECT_LT(plain.h, size.h);
  EXPECT_EQ(s.hit(plain.w / 2, plain.h - 10).kind, Hit::Kind::body);
  s.set_notice(std::nullopt);
  EXPECT_LT(s.measure(c).h, plain.h);
}

// Sixty people and room for a few rows: the list is cut to fit, with oneself and the talker kept and a
// "+N more" line for the rest; with room enough, everyone is listed.
TEST(Scene, AListThatDoesNotFitKeepsWhoMattersAndSaysHowManyMore) {
  RowModel rows;
  rows.connected = true;
  rows.channel = "Raid";
  for (std::uint32_t id = 1; id <= 60; ++id)
    rows.local.push_back({.id = id, .key = std::to_string(id), .label = "Player " + std::to_string(id)});
  rows.local[40].self = true;
  rows.local[55].talk = Talk::talking;
  Scene scene;
  scene.set_rows(rows);
  RecordingCanvas c;
  const float all = scene.measure(c).h;
  scene.set_room(300);
  const SizeF fitted = scene.measure(c);
  EXPECT_LE(fitted.h, 300);
  const RowModel &shown = scene.rows();
  ASSERT_GE(shown.local.size(), 2u);
  EXPECT_LT(shown.local.size(), 60u);
  EXPECT_EQ(shown.hidden, 60 - static_cast<int>(shown.local.size()));
  auto listed = [&](std::uint32_t id) {
    return std::any_of(shown.local.begin(), shown.local.end(),
                       [&](const PersonRow &r) { return r.id == id; });
  };
  EXPECT_TRUE(listed(41));
  EXPECT_TRUE(listed(56));
  EXPECT_EQ(hidden_text(shown), "+" + std::to_string(shown.hidden) + " more");
  // Hit-testing goes by the rows as drawn.
  EXPECT_EQ(scene.hit(12, fitted.h - 1).kind, Hit::Kind::body) << "the last line is the +N more line";
  scene.set_room(all + 1);
  scene.measure(c);
  EXPECT_EQ(scene.rows().local.size(), 60u);
  EXPECT_EQ(scene.rows().hidden, 0);
}

// The user's columns and row size let more people fit before any is cut: a long list spreads over up to
// that many columns (read down the first, then the next) and a smaller row size fits more per column.
TEST(Scene, ColumnsAndSmallerRowsFitMorePeople) {
  RowModel rows;
  rows.connected = true;
  rows.channel = "Raid";
  for (std::uint32_t id = 1; id <= 60; ++id) {
    std::string label = "P";  // appended: GCC 12 warns falsely (-Wrestrict) on "P" + text at -O3
    label += std::to_string(id);
    rows.local.push_back({.id = id, .key = std::to_string(id), .label = label});
  }
  RecordingCanvas c;
  auto fit = [&](int columns, const char *row_size, float room) {
    Settings s;
    s.columns = columns;
    s.row_size = row_size;
    Scene scene;
    scene.set_look(look_from(s));
    scene.set_rows(rows);
    scene.set_room(room);
    const SizeF size = scene.measure(c);
    EXPECT_LE(size.h, room) << columns << " " << row_size;
    return std::pair{scene.rows(), size};
  };
  const auto [one, one_size] = fit(1, "normal", 600);
  const auto [three, three_size] = fit(3, "normal", 600);
  const auto [four, four_size] = fit(4, "normal", 600);
  const auto [tiny, tiny_size] = fit(1, "tiny", 600);
  EXPECT_GT(one.hidden, 0);
  EXPECT_GT(three.local.size(), 2 * one.local.size());
  EXPECT_EQ(four.hidden, 0);  // 15 rows a column
  EXPECT_FLOAT_EQ(one_size.w, 225);
  EXPECT_FLOAT_EQ(four_size.w, 4 * 225 + 3 * COLUMN_GAP);
  EXPECT_GT(tiny.local.size(), one.local.size() * 5 / 4);
  // A short list keeps one column whatever the setting allows.
  rows.local.resize(5);
  EXPECT_FLOAT_EQ(fit(4, "normal", 600).second.w, 225);

  // Column-major and in the list's order: the second column starts where the first one's people end.
  const Layout l = layout_rows(four, look_from(Settings{}), c, 0, 4);
  std::vector<float> xs;
  std::size_t expect = 0;
  for (const Item &it : l.items) {
    if (it.kind != ItemKind::person) continue;
    EXPECT_EQ(it.index, expect++);
    EXPECT_FLOAT_EQ(it.box.x, (225 + COLUMN_GAP) * static_cast<float>(it.index / 15));
  }
  EXPECT_EQ(expect, 60u);
}

// Edit mode shows an amber frame and tint around every row and says that Esc leaves it; click-through
// mode shows none of them.
TEST(Scene, EditModeIsFramedTintedAndSaysEscLeavesIt) {
  Scene scene;
  scene.set_rows(three());
  auto painted = [&] {
    RecordingCanvas c;
    scene.paint(c);
    return c;
  };
  auto amber = [](const std::vector<std::pair<RectF, Color>> &v) {
    std::vector<RectF> out;
    for (const auto &[r, c] : v)
      if (c.r == EDIT_AMBER.r && c.g == EDIT_AMBER.g && c.b == EDIT_AMBER.b) out.push_back(r);
    return out;
  };
  const RecordingCanvas plain = painted();
  EXPECT_TRUE(amber(plain.strokes).empty());
  EXPECT_TRUE(amber(plain.fills).empty());
  EXPECT_EQ(std::count(plain.texts.begin(), plain.texts.end(), i18n::tr("overlay.edit_hint")), 0);

  scene.set_edit(true);
  RecordingCanvas c;
  const SizeF size = scene.measure(c);
  const RecordingCanvas edit = painted();
  EXPECT_EQ(std::count(edit.texts.begin(), edit.texts.end(), i18n::tr("overlay.edit_hint")), 1);
  const auto frames = amber(edit.strokes);
  ASSERT_EQ(frames.size(), 1u);
  const RectF f = frames[0];
  EXPECT_GE(f.x, 0);
  EXPECT_LE(f.right(), size.w);
  EXPECT_LE(f.y + f.h, size.h) << "the frame is inside the window";
  EXPECT_GE(f.y, TOOLBAR_H) << "below the toolbar";
  const Layout l = layout_rows(scene.rows(), scene.look(), c, scene.band());
  for (const Item &it : l.items) {  // the 2 px stroke's outer edge encloses every row
    EXPECT_LE(f.x - 1, it.box.x);
    EXPECT_LE(f.y - 1, it.box.y);
    EXPECT_GE(f.y + f.h + 1, it.box.y + it.box.h);
  }
  EXPECT_FALSE(amber(edit.fills).empty());  // the tint (and the hint's pill)
}

// A card opens right of the list where the screen has room, else left of it (the rows then move right
// on the surface, and hit-testing follows them); one that would end below the screen moves up.
TEST(Scene, CardsOpenWhereTheyFit) {
  RecordingCanvas c;
  const float card_y = 60;
  struct Case {
    const char *name;
    float below, right, left;
    bool on_left;
    float y;
  } cases[] = {
      {"room on the right", 800, 2000, 0, false, card_y},
      {"near the right edge", 800, 300, 1000, true, card_y},
      {"no room either side: right", 800, 300, 100, false, card_y},
      {"near the bottom: moved up", 200, 2000, 0, false, 200 - CARD_H},
      {"no room at all below: under the toolbar band", 100, 2000, 0, false, 0},
  };
  for (const Case &k : cases) {
    Scene scene;
    scene.set_rows(three());
    scene.set_room(k.below, k.right, k.left);
    scene.open_card(CardState{.user = 2, .title = "Bo"}, card_y);
    const SizeF size = scene.measure(c);
    const RectF card = scene.card_rect();
    EXPECT_FLOAT_EQ(card.y, std::max(k.y, 0.f)) << k.name;
    if (k.on_left) {
      EXPECT_FLOAT_EQ(card.x, 0) << k.name;
      EXPECT_FLOAT_EQ(scene.left_extent(), CARD_W + 8) << k.name;
      EXPECT_GE(size.w, scene.left_extent() + Look{}.width) << k.name;
    } else {
      EXPECT_FLOAT_EQ(scene.left_extent(), 0) << k.name;
      EXPECT_GT(card.x, 0) << k.name;
      EXPECT_FLOAT_EQ(size.w, card.right()) << k.name;
    }
    // The first person's row, wherever the rows sit now.
    float py = -1;
    for (float y = 0; y < 200 && py < 0; y += 1)
      if (scene.hit(scene.left_extent() + 5, y).kind == Hit::Kind::person) py = y;
    ASSERT_GE(py, 0) << k.name;
    EXPECT_EQ(scene.hit(scene.left_extent() + 5, py).person, 0u) << k.name;
  }
}

TEST(Card, SliderPressPagesByThreeAndDragsOnTheKnob) {
  const RectF card{0, 0, CARD_W, CARD_H};
  const RectF t = card_slider_track(card);
  auto x_of = [&](int db) { return t.x + t.w * (db + 30) / 60.f; };
  struct Case {
    int db;
    float x;
    int want;
    bool drag;
  } cases[] = {
      {0, x_of(0), 0, true},           // on the knob
      {0, x_of(1), 0, true},           // still on it
      {0, x_of(20), 3, false},         // one page towards the press
      {0, x_of(-20), -3, false},       //
      {27, t.right() + 4, 30, false},  // never past the end
      {29, t.right() + 4, 29, true},   // the knob at the end {-30, x_of(-25), -27, false},
  };
  for (const Case &c : cases) {
    const SliderPress p = card_slider_press(card, c.db, c.x);
    EXPECT_EQ(p.db, c.want) << c.db << " at " << c.x;
    EXPECT_EQ(p.drag, c.drag) << c.db << " at " << c.x;
  }
  EXPECT_EQ(card_db_at(card, t.x - 50), -30);
  EXPECT_EQ(card_db_at(card, t.right() + 50), 30);
}

TEST(Card, PartsUnderThePointer) {
  const RectF a{100, 50, CARD_W, CARD_H};
  EXPECT_EQ(card_part_at(a, a.x + 20, a.y + 50), CardPart::mute);
  EXPECT_EQ(card_part_at(a, a.right() - 30, a.y + 50), CardPart::reset);
  EXPECT_EQ(card_part_at(a, a.x + a.w / 2, a.y + 87), CardPart::slider);
  EXPECT_EQ(card_part_at(a, a.x + a.w / 2, a.y + 125), CardPart::priority);
  EXPECT_EQ(card_part_at(a, a.x + a.w / 2, a.y + 159), CardPart::nickname);
  EXPECT_EQ(card_part_at(a, a.right() - 18, a.y + 18), CardPart::close);
  EXPECT_EQ(card_part_at(a, a.x - 1, a.y + 50), CardPart::none);
}

// One's own card: Mumble refuses to mute oneself or change one's own volume, so the card offers the
// overlay's own choices alone; anyone else's card offers all of them.
TEST(Card, OwnCardOffersNicknameAndPriorityOnly) {
  const RectF a{100, 50, CARD_W, CARD_H};
  auto drawn = [&](const CardState &card) {
    RecordingCanvas c;
    paint_card(c, a, card, Look{});
    return c.texts;
  };
  auto has = [](const std::vector<std::string> &texts, const std::string &t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  };
  const PersonRow me{.id = 1, .key = "h1", .name = "Me", .label = "Me", .self = true};
  const PersonRow ann{.id = 2, .key = "h2", .name = "Ann", .label = "Ann", .audio = {false, 4}};
  const CardState own = card_of(me, true), other = card_of(ann, true);
  EXPECT_FALSE(own.audio_controls());
  EXPECT_TRUE(other.audio_controls());
  EXPECT_EQ(other.db, 4);
  const auto own_texts = drawn(own), other_texts = drawn(other);
  EXPECT_FALSE(has(own_texts, "Mute"));
  EXPECT_FALSE(has(own_texts, "Reset"));
  EXPECT_TRUE(has(own_texts, "Priority: off"));
  EXPECT_TRUE(has(own_texts, "Set a nickname"));
  EXPECT_TRUE(has(other_texts, "Mute"));
  EXPECT_TRUE(has(other_texts, "+4 dB"));

  // An open card follows its row, and closes when the person has left the channel.
  Scene scene;
  RowModel rows = three();
  rows.local_audio = true;
  scene.set_rows(rows);
  scene.open_card(card_of(rows.local[1], true), 0);
  rows.local[1].audio.db = -3;
  scene.set_rows(rows);
  ASSERT_TRUE(scene.card());
  EXPECT_EQ(scene.card()->db, -3);
  rows.local.erase(rows.local.begin() + 1);
  scene.set_rows(rows);
  EXPECT_FALSE(scene.card());
}

// Initials are drawn only at a size one can read: two letters, one, or none (the person icon).
TEST(Paint, InitialsAreReadableAtEverySizeOrLeftOut) {
  struct Case {
    float avatar;
    bool compact;
    const char *drawn;  // nullptr: no letters
  };
  for (const Case &k : {Case{28, false, "KB"}, Case{18, false, "KB"}, Case{18, true, "K"},
                        Case{14, false, "K"}, Case{10, false, nullptr}}) {
    RowModel rows = three();
    rows.local[0].initials = "KB";
    Look look;
    look.avatar_style = "initials";
    look.avatar_size = k.avatar;
    look.compact = k.compact;
    RecordingCanvas c;
    const Layout layout = layout_rows(rows, look, c, 0);
    paint_rows(c, layout, rows, look);
    bool found = false;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      if (c.texts[i] != "KB" && c.texts[i] != "K") continue;
      EXPECT_GE(c.sizes[i], MIN_INITIALS_PX) << k.avatar << " px disc";
      EXPECT_EQ(c.texts[i], k.drawn ? k.drawn : "") << k.avatar << " px disc";
      found = true;
    }
    EXPECT_EQ(found, k.drawn != nullptr) << k.avatar << " px disc";
  }
  EXPECT_EQ(avatar_letters("\xc3\x89m", 14), "\xc3\x89") << "the first letter whole, not its first byte";
}

// A person turned up or down shows it on his row; at 0 dB nothing is added. The card's mute button says
// what pressing it does.
TEST(Paint, RowShowsAChangedVolumeAndTheCardSaysMuteOrUnmute) {
  RowModel rows = three();
  rows.local[1].audio.db = 6;
  rows.local[0].audio.db = -3;
  RecordingCanvas c;
  const Look look;
  const Layout layout = layout_rows(rows, look, c, 0);
  paint_rows(c, layout, rows, look);
  auto has = [&](const std::string &t) {
    return std::find(c.texts.begin(), c.texts.end(), t) != c.texts.end();
  };
  EXPECT_TRUE(has("+6 dB"));
  EXPECT_TRUE(has("-3 dB"));
  EXPECT_FALSE(has("+0 dB") || has("0 dB"));
  EXPECT_GT(layout.items[2].box.w, layout.items[3].box.w)
      << "the pill makes room for it (Bo and Cy: same width)";

  for (const bool muted : {false, true}) {
    RecordingCanvas card;
    CardState st;
    st.capable = true;
    st.mute = muted;
    paint_card(card, {0, 0, CARD_W, CARD_H}, st, look);
    EXPECT_NE(std::find(card.texts.begin(), card.texts.end(), muted ? "Unmute" : "Mute"), card.texts.end());
    EXPECT_EQ(std::find(card.texts.begin(), card.texts.end(), muted ? "Mute" : "Unmute"), card.texts.end());
  }
}

TEST(PersonPrefs, NicknamesAndPriority) {
  nlohmann::ordered_json cfg = {{"nicknames", "broken"}, {"priority", {"x", 7, "y"}}};
  set_nickname(cfg, "h1", "  Boss  ");
  EXPECT_EQ(nickname_of(cfg, "h1"), "Boss");
  set_nickname(cfg, "h2", std::string(40, 'n'));
  EXPECT_EQ(nickname_of(cfg, "h2").size(), NICKNAME_MAX);
  EXPECT_EQ(clean_nickname("\xc3\xa9" + std::string(40, 'e')).size(), NICKNAME_MAX + 1);  // é is 2 bytes
  set_nickname(cfg, "h1", "   ");
  EXPECT_EQ(nickname_of(cfg, "h1"), "");
  EXPECT_FALSE(cfg["nicknames"].contains("h1"));

  set_priority(cfg, "z", true);
  set_priority(cfg, "x", false);
  EXPECT_EQ(cfg["priority"], (nlohmann::ordered_json{7, "y", "z"}));
  set_priority(cfg, "z", true);  // already there: stays once, at the end
  EXPECT_EQ(cfg["priority"], (nlohmann::ordered_json{7, "y", "z"}));
}

StatsCard two_channels() {
  StatsCard card;
  card.channels = {{"Raid", "2:00", 120}, {"Lobby", "0:30", 30}};
  card.ranking = {{"Ann", "1:30", 90}, {"Bo", "1:00", 60}};
  return card;
}

TEST(StatsCard, ChannelStepsCycleThroughAllChannels) {
  StatsCard card = two_channels();
  EXPECT_EQ(step_channel(card, 1), std::optional<std::string>("Raid"));
  EXPECT_EQ(step_channel(card, -1), std::optional<std::string>("Lobby"));
  card.channel = "Lobby";
  EXPECT_EQ(step_channel(card, 1), std::nullopt);
  card.channel = "Gone";  // a channel no longer in the period counts as "all channels"
  EXPECT_EQ(step_channel(card, 1), std::optional<std::string>("Raid"));
  card.channels.clear();
  EXPECT_EQ(step_channel(card, 1), std::nullopt);
}

TEST(StatsCard, PartsAndHeightInTheScene) {
  Scene s;
  s.set_rows(three());
  RecordingCanvas c;
  const float rows_h = s.measure(c).h;
  StatsCard card = two_channels();
  s.set_stats(card);
  const SizeF size = s.measure(c);
  EXPECT_FLOAT_EQ(size.h, rows_h + 6 + stats_height(card));
  EXPECT_GE(size.w, STATS_W);
  const float top = rows_h + 6;
  auto part = [&](float x, float y) {
    const Hit h = s.hit(x, top + y);
    return h.kind == Hit::Kind::stats ? h.stats : StatsPart::none;
  };
  EXPECT_EQ(part(30, 48), StatsPart::today);
  EXPECT_EQ(part(STATS_W / 2, 48), StatsPart::week);
  EXPECT_EQ(part(STATS_W - 30, 48), StatsPart::all);
  EXPECT_EQ(part(30, 78), StatsPart::channel_prev);
  EXPECT_EQ(part(STATS_W - 30, 78), StatsPart::channel_next);
  EXPECT_EQ(part(STATS_W / 2, stats_height(card) - 20), StatsPart::reset);
  EXPECT_EQ(part(STATS_W - 18, 18), StatsPart::close);

  card.ranking.assign(40, {"Someone", "0:01", 1});
  EXPECT_FLOAT_EQ(stats_height(card) - stats_height(two_channels()), (STATS_ROWS - 2) * 22.f);
  s.set_stats(std::nullopt);
  EXPECT_FLOAT_EQ(s.measure(c).h, rows_h);
}

TEST(StatsCard, ClicksPickThePeriodStepTheChannelAndResetOnlyOnASecondClickInTime) {
  StatsCard card = two_channels();
  EXPECT_EQ(click_stats(card, StatsPart::week, 0), StatsAction::refill);
  EXPECT_EQ(card.period, Period::week);
  EXPECT_EQ(click_stats(card, StatsPart::channel_next, 0), StatsAction::refill);
  EXPECT_EQ(card.channel, std::optional<std::string>("Raid"));

  EXPECT_EQ(click_stats(card, StatsPart::reset, 1000), StatsAction::refill);
  EXPECT_TRUE(card.reset_armed);
  EXPECT_EQ(click_stats(card, StatsPart::reset, 1000 + STATS_RESET_ARM_MS), StatsAction::reset);
  EXPECT_FALSE(card.reset_armed);

  click_stats(card, StatsPart::reset, 10000);
  EXPECT_FALSE(expire_reset(card, 10000 + STATS_RESET_ARM_MS));
  EXPECT_TRUE(expire_reset(card, 10001 + STATS_RESET_ARM_MS));
  EXPECT_EQ(click_stats(card, StatsPart::reset, 20000), StatsAction::refill);  // too late: arms again
  click_stats(card, StatsPart::all, 20001);  // another period: the reset asks afresh
  EXPECT_FALSE(card.reset_armed);
  EXPECT_EQ(click_stats(card, StatsPart::reset, 20002), StatsAction::refill);
  EXPECT_EQ(click_stats(card, StatsPart::close, 20003), StatsAction::close);
  EXPECT_EQ(click_stats(card, StatsPart::none, 20003), StatsAction::none);
}

}  // namespace
}  // namespace veskar::overlay::ui
