// Fixtures name only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "core/move_notices.h"
#include "core/rows.h"
#include "ui/core/layout.h"
#include "ui/core/look.h"

namespace veskar::overlay::ui {
namespace {

// The preferences the builder is fed with, set directly.
struct TestPrefs : PersonPrefs {
  std::map<std::string, std::string> nicknames;
  std::vector<std::string> priority;
  std::map<std::string, AudioPreference> audio_prefs;
  const std::string *nickname(const std::string &key, const std::string &name) const override {
    if (auto it = nicknames.find(key); it != nicknames.end()) return &it->second;
    if (auto it = nicknames.find(name); it != nicknames.end()) return &it->second;
    return nullptr;
  }
  int priority_rank(const std::string &key, const std::string &name) const override {
    for (std::size_t i = 0; i < priority.size(); ++i)
      if (priority[i] == key || priority[i] == name) return static_cast<int>(i);
    return -1;
  }
  AudioPreference audio(const std::string &key) const override {
    const auto it = audio_prefs.find(key);
    return it != audio_prefs.end() ? it->second : AudioPreference{};
  }
};
const TestPrefs NO_PREFS;

// A channel "Raid" (id 5) with the local user 1 and others, and a "Lobby" (id 9).
PluginView raid() {
  PluginView v;
  v.plugin_connected = true;
  v.local_sess = 1;
  v.local_ch = 5;
  v.channels = {{5, "Raid"}, {9, "Lobby"}};
  v.users = {{1, {.name = "me", .ch = 5, .self_mute = true}},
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
  PluginView v = raid();
  v.talking = {2, 7};
  v.whisper_shout = {3};
  TestPrefs prefs;
  prefs.priority = {"h4"};
  prefs.nicknames = {{"h2", "Zed the Great"}};
  prefs.audio_prefs = {{"name:Anna", {true, -4}}};
  SpeakTracker t;
  t.update(v, 0);
  const RowModel m = build_rows(v, Settings{}, prefs, t, 0);
  EXPECT_EQ(m.channel, "Raid");
  EXPECT_EQ(labels(m), (std::vector<std::string>{"bob", "Anna", "me", "Zed the Great"}));
  EXPECT_TRUE(m.local[0].priority);
  EXPECT_TRUE(m.local[0].muted);  // muted in Mumble
  EXPECT_TRUE(m.local[1].muted);  // stored preference
  EXPECT_EQ(m.local[1].audio, (AudioPreference{true, -4}));
  EXPECT_EQ(m.local[1].talk, Talk::whisper_shout);
  EXPECT_TRUE(m.local[2].self);
  EXPECT_TRUE(m.local[2].self_mute);
  EXPECT_EQ(m.local[3].talk, Talk::talking);
  EXPECT_EQ(m.local[3].initials, "ZT");
  EXPECT_EQ(m.local[3].name, "zed");
  EXPECT_EQ(m.local[3].nickname, "Zed the Great");
  // Mumble reports the mute and deafen state of the local user alone; anyone else's would be a guess.
  EXPECT_FALSE(m.local[1].self_deaf);
  EXPECT_FALSE(m.local[3].self_mute);
  ASSERT_EQ(m.global.size(), 1u);
  EXPECT_EQ(m.global[0].label, "far");
  EXPECT_EQ(m.global[0].channel, "Lobby");
}

TEST(Rows, SpeakTimeoutsDecideWhoStaysListed) {
  PluginView v = raid();
  Settings look;
  look.active_only = true;
  look.speak_timeout = 3;
  look.global_speak_timeout = 5;
  SpeakTracker t;
  v.talking = {3, 7};
  t.update(v, 1000);
  v.talking.clear();
  t.update(v, 1500);
  auto at = [&](std::int64_t now) { return build_rows(v, look, NO_PREFS, t, now); };
  // 2.999 s after she stopped; oneself always stays listed
  EXPECT_EQ(labels(at(3999)), (std::vector<std::string>{"Anna", "me"}));
  EXPECT_EQ(at(3999).hidden, 2);
  EXPECT_EQ(labels(at(4000)), (std::vector<std::string>{"me"}));
  EXPECT_EQ(at(4000).hidden, 3);
  ASSERT_EQ(at(5999).global.size(), 1u);
  EXPECT_EQ(at(5999).global[0].talk, Talk::silent);  // fading out, still listed
  EXPECT_TRUE(at(6000).global.empty());
  look.global_speakers = false;
  EXPECT_TRUE(at(2000).global.empty());
}

TEST(Rows, AutoMinimalOnlyPastItsThreshold) {
  PluginView v = raid();  // four people in the channel
  Settings look;
  look.auto_minimal = true;
  look.auto_minimal_threshold = 4;
  SpeakTracker t;
  t.update(v, 0);
  EXPECT_FALSE(build_rows(v, look, NO_PREFS, t, 0).minimal);
  look.auto_minimal_threshold = 3;
  const RowModel m = build_rows(v, look, NO_PREFS, t, 0);
  EXPECT_TRUE(m.minimal);
  EXPECT_EQ(labels(m), (std::vector<std::string>{"me"}));
  EXPECT_EQ(m.hidden, 3);
}

TEST(Rows, JoinHighlightForNewcomersOnlyAndForAWhile) {
  PluginView v = raid();
  SpeakTracker t;
  Settings look;
  t.update(v, 0);  // everyone present at the first view is not a newcomer
  for (const auto &r : build_rows(v, look, NO_PREFS, t, 0).local) EXPECT_FALSE(r.joined) << r.label;
  v.users[8] = {.name = "new", .ch = 5};
  t.update(v, 100);
  auto joined = [&](std::int64_t now) {
    for (const auto &r : build_rows(v, look, NO_PREFS, t, now).local)
      if (r.id == 8) return r.joined;
    return false;
  };
  EXPECT_TRUE(joined(100 + JOIN_HIGHLIGHT_MS - 1));
  EXPECT_FALSE(joined(100 + JOIN_HIGHLIGHT_MS));
  // Our own move into another channel makes nobody there a newcomer.
  v.local_ch = 9;
  v.users[1].ch = 9;
  t.update(v, 5000);
  for (const auto &r : build_rows(v, look, NO_PREFS, t, 5000).local) EXPECT_FALSE(r.joined) << r.label;
}

// Someone joining is appended: the rows already shown keep their places. The user's sort still rules
// the rest (priority first, then by name), and comes back whole once the local user changes channel.
TEST(Rows, NewcomersAreAppendedSoNobodyMoves) {
  PluginView v = raid();
  SpeakTracker t;
  TestPrefs prefs;
  auto list = [&](std::int64_t now) {
    t.update(v, now);
    return labels(build_rows(v, Settings{}, prefs, t, now));
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(list(0), (L{"Anna", "bob", "me", "zed"}));
  v.users[8] = {.name = "aaron", .ch = 5};
  EXPECT_EQ(list(100), (L{"Anna", "bob", "me", "zed", "aaron"}));
  v.users[9] = {.name = "Abe", .ch = 5};
  v.users.erase(4);
  EXPECT_EQ(list(200), (L{"Anna", "me", "zed", "aaron", "Abe"}));
  // Someone who comes in from another channel is as new; priority people stay first as the user chose.
  v.users[7].ch = 5;
  prefs.priority = {"name:Abe"};
  EXPECT_EQ(list(300), (L{"Abe", "Anna", "me", "zed", "aaron", "far"}));
  // Back and forth: everyone there when we arrive is sorted again.
  v.users[1].ch = 9;
  v.local_ch = 9;
  list(400);
  v.users[1].ch = 5;
  v.local_ch = 5;
  EXPECT_EQ(list(500), (L{"Abe", "aaron", "Anna", "far", "me", "zed"}));
}

TEST(Rows, MovesNameWhoJoinedAndWhoLeftButNeverOurOwnMove) {
  PluginView v = raid();
  SpeakTracker t;
  t.update(v, 0);
  EXPECT_TRUE(t.take_moves().empty());  // the first view: everyone was there
  v.users[8] = {.name = "new", .ch = 5, .hash = "h8"};
  v.users[3].ch = 9;  // Anna goes to the lobby
  t.update(v, 100);
  using M = SpeakTracker::Move;
  EXPECT_EQ(t.take_moves(), (std::vector<M>{{8, "h8", "new", true}, {3, "name:Anna", "Anna", false}}));
  EXPECT_TRUE(t.take_moves().empty());
  // We move: nobody joined or left, though the people around us changed.
  v.users[1].ch = 9;
  v.local_ch = 9;
  t.update(v, 200);
  EXPECT_TRUE(t.take_moves().empty());
  // Nobody takes them: the latest are kept, no more.
  for (std::uint32_t id = 100; id < 140; ++id) {
    std::string name = "p";  // appended: GCC 12 warns falsely (-Wrestrict) on "p" + text at -O3
    name += std::to_string(id);
    v.users[id] = {.name = name, .ch = 9};
    t.update(v, 300 + id);
  }
  const auto kept = t.take_moves();
  ASSERT_EQ(kept.size(), SpeakTracker::MAX_MOVES);
  EXPECT_EQ(kept.back().name, "p139");
}

// A join or leave is a notice for MOVE_NOTICE_MS under the list, by nickname where there is one; the
// newest few only; none while the setting is off.
TEST(Rows, JoinAndLeaveNoticesForAWhileAndOnlyWhenWanted) {
  TestPrefs prefs;
  prefs.nicknames = {{"h8", "Newbie"}};
  MoveNotices notices;
  notices.add({{8, "h8", "new", true}, {3, "name:Anna", "Anna", false}}, prefs, 1000);
  using L = std::vector<MoveLine>;
  EXPECT_EQ(notices.lines(1000), (L{{"Newbie joined", true}, {"Anna left", false}}));
  EXPECT_EQ(notices.next_change(1000), 1000 + MOVE_NOTICE_MS);
  notices.add({{9, "h9", "Cy", true}, {10, "h10", "Di", true}}, prefs, 2000);
  EXPECT_EQ(notices.lines(2000), (L{{"Anna left", false}, {"Cy joined", true}, {"Di joined", true}}));
  EXPECT_EQ(notices.lines(1000 + MOVE_NOTICE_MS), (L{{"Cy joined", true}, {"Di joined", true}}));
  EXPECT_EQ(notices.next_change(1000 + MOVE_NOTICE_MS), 2000 + MOVE_NOTICE_MS);
  EXPECT_TRUE(notices.lines(2000 + MOVE_NOTICE_MS).empty());
  EXPECT_EQ(notices.next_change(2000 + MOVE_NOTICE_MS), NO_ROW_CHANGE);

  RowModel rows;
  rows.connected = true;
  Settings s;
  show_moves(rows, notices, s, 2500);
  EXPECT_EQ(rows.moves.size(), 3u);
  s.join_notices = false;
  show_moves(rows, notices, s, 2500);
  EXPECT_TRUE(rows.moves.empty());
  // Laid out under the people, above the people talking elsewhere.
  rows.local = {{.id = 1, .label = "me"}};
  rows.global = {{.id = 7, .label = "far"}};
  rows.moves = {{"Cy joined", true}};
  struct Mono : TextMeasure {
    float text_width(std::string_view t, float, int) const override { return 8.f * t.size(); }
  } measure;
  std::vector<ItemKind> kinds;
  for (const Item &it : layout_rows(rows, Look{}, measure).items) kinds.push_back(it.kind);
  EXPECT_EQ(kinds, (std::vector<ItemKind>{ItemKind::person, ItemKind::move_notice, ItemKind::global_header,
                                          ItemKind::global}));
}

// The timer skips rebuilding until next_row_change: the rows must stay the same until then and change
// right then, whichever look decides what time does to them.
TEST(Rows, NextRowChangeIsWhenTimeAloneChangesTheRows) {
  PluginView v = raid();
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
      {"join highlight first", false, true, false, 1500 + JOIN_HIGHLIGHT_MS},
      {"active only: the speak timeout", true, false, false, 1000 + 3000},
      {"the speak timeout before the global list's", false, false, true, 1000 + 3000},
      {"all three: the first", true, true, true, 1500 + JOIN_HIGHLIGHT_MS},
      {"who talked lately is in every row", false, false, false, 1000 + 3000},
  };
  for (const Case &c : cases) {
    Settings look;
    look.active_only = c.active_only;
    look.join_highlight = c.join_highlight;
    look.global_speakers = c.global_speakers;
    look.speak_timeout = 3;
    look.global_speak_timeout = 5;
    auto rows = [&](std::int64_t now) { return build_rows(v, look, NO_PREFS, t, now); };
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
  Settings all;
  all.active_only = all.join_highlight = all.global_speakers = true;
  all.speak_timeout = 3;
  all.global_speak_timeout = 5;
  EXPECT_EQ(next_row_change(v, all, t, 10000), NO_ROW_CHANGE);
  Settings global;
  global.active_only = global.join_highlight = false;
  global.speak_timeout = 3;
  global.global_speak_timeout = 5;
  EXPECT_EQ(next_row_change(v, global, t, 4000), 1000 + 5000) << "after the speak timeout, the global list's";
}

TEST(Rows, DisconnectedViewIsAStatusLine) {
  PluginView v = raid();
  v.plugin_connected = false;
  SpeakTracker t;
  const RowModel m = build_rows(v, Settings{}, NO_PREFS, t, 0);
  EXPECT_TRUE(m.local.empty());
  EXPECT_TRUE(m.global.empty());
}

// The plugin is there but Mumble is on no server (no session of its own): one status line says so,
// instead of an empty window.
TEST(Rows, StatusLineForNoPluginAndForNoServer) {
  PluginView v;
  v.plugin_connected = true;
  v.local_audio = true;
  SpeakTracker t;
  t.update(v, 0);
  const RowModel m = build_rows(v, Settings{}, NO_PREFS, t, 0);
  EXPECT_TRUE(m.connected);
  EXPECT_TRUE(m.no_server);
  EXPECT_EQ(status_text(m), "Not connected to a server");
  EXPECT_EQ(status_text(build_rows(PluginView{}, Settings{}, NO_PREFS, t, 0)), "Waiting for Mumble");
  EXPECT_EQ(status_text(build_rows(raid(), Settings{}, NO_PREFS, t, 0)), "");

  struct Measure : TextMeasure {
    float text_width(std::string_view s, float, int) const override { return 10.f * s.size(); }
  };
  const Look look;
  const Layout l = layout_rows(m, look, Measure{}, 0);
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0].kind, ItemKind::status);
  EXPECT_FLOAT_EQ(l.items[0].box.w, look.width) << "10 px a character: wider than the overlay, capped";
  EXPECT_GT(l.height, 1.f);
}

// A list with no room for everyone keeps oneself, then priority people, then talkers, then those who
// talked lately, each in the list's order, and counts the rest.
TEST(Rows, FitKeepsWhoMattersFirstInTheListsOrder) {
  RowModel m;
  m.connected = true;
  for (std::uint32_t id = 1; id <= 8; ++id) m.local.push_back({.id = id, .label = "p" + std::to_string(id)});
  m.local[0].active = true;  // talked lately
  m.local[2].self = true;
  m.local[4].priority = true;
  m.local[5].talk = Talk::whisper_shout;  // talking
  m.local[7].active = true;
  m.hidden = 1;  // already left out by the minimal view
  auto ids = [](const RowModel &r) {
    std::vector<std::uint32_t> out;
    for (const auto &p : r.local) out.push_back(p.id);
    return out;
  };
  struct Case {
    std::size_t keep;
    std::vector<std::uint32_t> ids;
  } cases[] = {{0, {3}},
               {1, {3}},
               {2, {3, 5}},
               {3, {3, 5, 6}},
               {4, {1, 3, 5, 6}},
               {5, {1, 3, 5, 6, 8}},
               {6, {1, 2, 3, 5, 6, 8}},
               {8, {1, 2, 3, 4, 5, 6, 7, 8}},
               {20, {1, 2, 3, 4, 5, 6, 7, 8}}};
  for (const Case &c : cases) {
    RowModel r = m;
    fit_rows(r, c.keep);
    EXPECT_EQ(ids(r), c.ids) << c.keep;
    EXPECT_EQ(r.hidden, 1 + 8 - static_cast<int>(c.ids.size())) << c.keep;
  }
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
  PluginView v = raid();
  v.talking = {7};
  SpeakTracker t;
  t.update(v, 0);
  Settings settings;
  Look look = look_from(settings);
  const RowModel m = build_rows(v, settings, NO_PREFS, t, 0);
  const Layout l = layout_rows(m, look, FixedMeasure{}, 0);
  // channel, four people, header, one global row
  ASSERT_EQ(l.items.size(), 7u);
  EXPECT_EQ(l.items[0].kind, ItemKind::channel);
  const Item &anna = l.items[1];
  EXPECT_EQ(anna.kind, ItemKind::person);
  // padding 7 + avatar 18 + gap 6 + "Anna" 40 + right padding 8: her deafen flag is not drawn (only the
  // local user's is known), and "me" (muted) carries one icon (6 + 14 + 4)
  EXPECT_FLOAT_EQ(anna.box.w, 7 + 18 + 6 + 40 + 8);
  EXPECT_EQ(l.items[3].index, 2u);
  EXPECT_FLOAT_EQ(l.items[3].box.w, 7 + 18 + 6 + 20 + 24 + 8);
  EXPECT_FLOAT_EQ(l.items[2].box.y, anna.box.bottom() + look.row_gap);
  EXPECT_EQ(l.items[5].kind, ItemKind::global_header);
  EXPECT_FLOAT_EQ(l.height, l.items.back().box.bottom());
  EXPECT_EQ(person_at(l, 5, anna.box.y + 1), &l.items[1]);
  EXPECT_EQ(person_at(l, anna.box.right() + 1, anna.box.y + 1), nullptr);

  TestPrefs prefs;
  prefs.nicknames["name:Anna"] = std::string(40, 'a');
  look.style = "panel";
  const Layout p = layout_rows(build_rows(v, settings, prefs, t, 0), look, FixedMeasure{}, 0);
  for (const Item &it : p.items) EXPECT_FLOAT_EQ(it.box.w, look.width);
  look.style = "transparent";
  const Layout q = layout_rows(build_rows(v, settings, prefs, t, 0), look, FixedMeasure{}, 0);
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
  EXPECT_EQ(l.style, "panel");
  EXPECT_EQ(look_from(Json::object()), Look{});
  EXPECT_FALSE(parse_color("#12345"));
  EXPECT_FALSE(parse_color("#12345g"));
  EXPECT_EQ(parse_color("#00000080")->a, 128 / 255.f);
}

}  // namespace
}  // namespace veskar::overlay::ui
