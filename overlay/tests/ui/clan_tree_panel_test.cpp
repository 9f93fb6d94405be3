// The clan's channel tree panel: its state from the link, a long tree cut to the room with "+N more",
// where it opens on the screen, and the scene laying it out beside the list and the card beside both.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../clan/idle_clan_link.h"
#include "texts_only_canvas.h"
#include "ui/core/clan_tree_panel.h"
#include "ui/core/scene.h"

namespace veskar::overlay::ui {
namespace {

using clan::ClanTree;
using clan::TreeChannel;
using clan::TreePerson;

// Every character is 8 px wide; keeps the texts in the order drawn.
struct TextCanvas : TextsOnlyCanvas {
  std::vector<std::string> texts;
  float text_width(std::string_view s, float, int) const override { return 8.f * s.size(); }
  void text(std::string_view s, const RectF &, const TextStyle &) override { texts.emplace_back(s); }
};

// A link in a given state with a given tree.
struct FakeLink : test::IdleClanLink {
  ClanStatus::Link state = ClanStatus::Link::unlinked;
  std::optional<ClanTree> latest;
  ClanStatus status() const override { return ClanStatus{.link = state}; }
  std::optional<ClanTree> tree() const override { return latest; }
};

TreePerson person(const char *name, bool member = true) {
  return TreePerson{.name = name, .member = member ? name : ""};
}

// Channel A with two people, B empty, C with three, and two members in the overlay only: ten lines
// below the heading, 256 px in all.
ClanTreePanel sample() {
  ClanTreePanel p{ClanTreePanel::State::shown};
  p.tree.channels = {TreeChannel{"A", {person("a1"), person("a2")}, true}, TreeChannel{"B"},
                     TreeChannel{"C", {person("c1"), person("c2", false), person("c3")}}};
  p.tree.overlay_only = {"x", "y"};
  return p;
}

std::vector<std::string> drawn(const ClanTreePanel &p, float h) {
  TextCanvas c;
  paint_clan_tree(c, {0, 0, TREE_W, h}, p, Look{});
  return c.texts;
}

TEST(ClanTreePanel, ItsStateComesFromTheLink) {
  EXPECT_EQ(clan_tree_panel(nullptr).state, ClanTreePanel::State::unlinked);
  FakeLink link;
  link.latest = ClanTree{{TreeChannel{"Raid"}}, {}};
  EXPECT_EQ(clan_tree_panel(&link).state, ClanTreePanel::State::unlinked) << "a tree without a link";
  link.state = ClanStatus::Link::linking;
  EXPECT_EQ(clan_tree_panel(&link).state, ClanTreePanel::State::unlinked);
  link.state = ClanStatus::Link::linked;
  EXPECT_EQ(clan_tree_panel(&link), (ClanTreePanel{ClanTreePanel::State::shown, *link.latest}));
  link.latest.reset();
  EXPECT_EQ(clan_tree_panel(&link).state, ClanTreePanel::State::waiting);

  // Each state says what it is in one message below the heading.
  const std::pair<ClanTreePanel, const char *> states[] = {
      {ClanTreePanel{ClanTreePanel::State::unlinked},
       "This PC is not linked to the clan. Link it in the settings."},
      {ClanTreePanel{ClanTreePanel::State::waiting}, "Waiting for the hub..."},
      {ClanTreePanel{ClanTreePanel::State::shown}, "Nobody in the clan is online."}};
  for (const auto &[panel, text] : states) {
    EXPECT_EQ(drawn(panel, 500), (std::vector<std::string>{"Clan channels", text}));
    EXPECT_EQ(clan_tree_height(panel, 10), clan_tree_full_height(panel)) << text << ": nothing to cut";
  }
}

TEST(ClanTreePanel, ALongTreeIsCutToTheRoomWithAMoreLine) {
  const ClanTreePanel p = sample();
  ASSERT_EQ(clan_tree_full_height(p), 256);
  EXPECT_EQ(drawn(p, 256),
            (std::vector<std::string>{"Clan channels", "You are here", "A", "a1", "a2", "B", "C", "c1", "c2",
                                      "c3", "Online, not on Mumble", "x, y"}));
  const struct {
    float max_h, height;
    std::size_t hidden;
    const char *last;  // the last line drawn before "+N more"
  } cases[] = {
      {256, 256, 0, "x, y"},
      {255, 234, 2, "c3"},  // the overlay's label is not left without its names
      {150, 150, 5, "B"},   // an empty channel is a line of its own
      {149, 126, 5, "a2"},  // the people left out count, the empty channel does not
      {120, 106, 6, "a1"},
      {90, 62, 7, "Clan channels"},  // a channel's name without any of its people goes too
      {10, 62, 7, "Clan channels"},  // never less than the heading and the "+N more" line
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.max_h);
    const float h = clan_tree_height(p, c.max_h);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(clan_tree_hidden(p, h), c.hidden);
    const auto texts = drawn(p, h);
    if (c.hidden == 0) continue;
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.back(), "+" + std::to_string(c.hidden) + " more");
    EXPECT_EQ(texts[texts.size() - 2], c.last);
  }
  // Only empty channels left out: they are what "+N more" counts.
  ClanTreePanel empty_rest{ClanTreePanel::State::shown};
  empty_rest.tree.channels = {TreeChannel{"P", {person("p")}}, TreeChannel{"Q"}, TreeChannel{"R"}};
  EXPECT_EQ(clan_tree_hidden(empty_rest, clan_tree_height(empty_rest, 106)), 2u);
}

TEST(ClanTreePanel, ItOpensWhereTheScreenHasRoom) {
  const ClanTreePanel p = sample();
  const struct {
    const char *what;
    float left_edge, room_left, room_right, room_below;
    RectF want;
  } cases[] = {
      {"right of the list", 0, 0, 1000, 1000, {233, 30, TREE_W, 256}},
      {"just fits on the right", 0, 0, 473, 1000, {233, 30, TREE_W, 256}},
      {"left when the right is short", 0, 300, 472, 1000, {-248, 30, TREE_W, 256}},
      {"left of a panel already left of the list", -50, 300, 472, 1000, {-298, 30, TREE_W, 256}},
      {"below when neither side has room", 0, 100, 400, 1000, {0, 200, TREE_W, 256}},
      {"below, pulled onto the screen", 0, 100, 200, 1000, {-40, 200, TREE_W, 256}},
      {"cut to the screen's bottom beside", 0, 0, 1000, 179, {233, 30, TREE_W, 126}},
      {"cut to the screen's bottom below", 0, 0, 300, 350, {0, 200, TREE_W, 150}},
  };
  for (const auto &c : cases) {
    const RectF r = clan_tree_box(p, 225, c.left_edge, 30, 200, c.room_left, c.room_right, c.room_below);
    EXPECT_EQ(r.x, c.want.x) << c.what;
    EXPECT_EQ(r.y, c.want.y) << c.what;
    EXPECT_EQ(r.w, c.want.w) << c.what;
    EXPECT_EQ(r.h, c.want.h) << c.what;
  }
}

RowModel rows() {
  RowModel m;
  m.connected = true;
  m.channel = "A";
  m.local = {{.id = 1, .key = "a1", .label = "a1", .initials = "A"}, {.id = 2, .key = "a2", .label = "a2"}};
  return m;
}

TEST(ClanTreePanel, TheSceneKeepsItOnTheScreenBesideTheListAndTheCardBesideBoth) {
  TextCanvas m;
  Scene s;
  s.set_rows(rows());
  s.set_edit(true);
  s.set_room(200, 2000, 0);
  const float alone_w = s.measure(m).w;
  s.set_clan_tree(sample());
  SizeF size = s.measure(m);
  const float list_w = s.edit_frame().w;
  RectF tree = s.clan_tree_rect();
  EXPECT_GE(tree.x, list_w);
  EXPECT_EQ(tree.y, s.band()) << "level with the list, below the toolbar";
  EXPECT_LE(tree.bottom(), 200);
  EXPECT_LE(size.h, 200);
  EXPECT_EQ(s.left_extent(), 0);
  TextCanvas painted;
  s.paint(painted);
  EXPECT_NE(std::find(painted.texts.begin(), painted.texts.end(), "+5 more"), painted.texts.end());

  // At the screen's right edge it opens on the left, and the list's surface starts that much further
  // left; a card then opens left of the tree.
  s.set_room(600, 300, 800);
  size = s.measure(m);
  tree = s.clan_tree_rect();
  EXPECT_EQ(tree.x, -(TREE_W + TREE_GAP));
  EXPECT_EQ(tree.h, 256);
  EXPECT_EQ(s.left_extent(), TREE_W + TREE_GAP);
  EXPECT_EQ(s.hit(s.left_extent() + tree.x + 20, tree.y + 60).kind, Hit::Kind::body);
  EXPECT_EQ(s.hit(s.left_extent() + 12, s.band() + 30).kind, Hit::Kind::person);
  s.open_card(card_of(s.rows().local[0], true), 40);
  size = s.measure(m);
  const RectF card = s.card_rect();
  EXPECT_GE(card.x, 0);
  EXPECT_LE(card.right(), s.left_extent() + s.clan_tree_rect().x) << "the card does not cover the tree";
  EXPECT_LE(s.left_extent() + list_w, size.w);

  // Closed: the window is the list's alone again.
  s.close_card();
  s.set_clan_tree(std::nullopt);
  s.set_room(200, 2000, 0);
  EXPECT_EQ(s.measure(m).w, alone_w);
  EXPECT_EQ(s.left_extent(), 0);
}

}  // namespace
}  // namespace veskar::overlay::ui
