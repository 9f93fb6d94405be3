/*
 * Turns the clan link's state into a plain panel value, flattens its tree into lines of fixed
 * height, and works out how many of them fit a given height. Measuring, counting what is left out
 * and painting all go through lines_of and fit, so they agree on where the list is cut.
 * clan_tree_box gives the panel its cut height, and paint_clan_tree finds the same cut again from
 * the height of the box it is handed. Nothing is kept between calls.
 */
#include "ui/core/clan_tree_panel.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "core/i18n/tr.h"

namespace veskar::overlay::ui {
namespace {

const Color WHITE{1, 1, 1, 1};
constexpr float HEADER_H = 34;   // icon and title
constexpr float MESSAGE_H = 56;  // "not linked", "waiting": up to three lines
constexpr float CHANNEL_H = 24;  // a little room above each channel's name
constexpr float PERSON_H = 20;
constexpr float ONLY_LABEL_H = 22, ONLY_NAMES_H = 20;
constexpr float MORE_H = 20;
constexpr float BOTTOM_PAD = 8;
constexpr float PAD = 12;  // left and right

// One line of the panel below its heading, in the order it is drawn.
struct Line {
  enum class Kind { channel, person, only_label, only_names };
  Kind kind;
  // Indices into the tree's channels and that channel's people. A channel line uses only the
  // first, and the two overlay lines leave both at 0.
  std::size_t channel = 0, person = 0;
};

// fit adds these heights up and paint_clan_tree steps down by them, so a new kind of line needs
// its height here for both to stay in step.
float height_of(const Line &l) {
  switch (l.kind) {
    case Line::Kind::channel:
      return CHANNEL_H;
    case Line::Kind::person:
      return PERSON_H;
    case Line::Kind::only_label:
      return ONLY_LABEL_H;
    case Line::Kind::only_names:
      return ONLY_NAMES_H;
  }
  return 0;
}

std::vector<Line> lines_of(const ClanTreePanel &p) {
  std::vector<Line> out;
  if (p.state != ClanTreePanel::State::shown) return out;
  for (std::size_t c = 0; c < p.tree.channels.size(); ++c) {
    out.push_back({Line::Kind::channel, c});
    for (std::size_t i = 0; i < p.tree.channels[c].people.size(); ++i)
      out.push_back({Line::Kind::person, c, i});
  }
  // The label and the names come as a pair. The names share one line however many they are, so
  // this part costs the same height for one name or twenty.
  if (!p.tree.overlay_only.empty()) {
    out.push_back({Line::Kind::only_label});
    out.push_back({Line::Kind::only_names});
  }
  return out;
}

// A message instead of lines: not linked, waiting, or a tree with nobody in it.
bool message_only(const ClanTreePanel &p) {
  // A channel without people still counts as something to show.
  return p.state != ClanTreePanel::State::shown || (p.tree.channels.empty() && p.tree.overlay_only.empty());
}

// What a panel of at most max_h shows: its first `shown` lines, and the "+N more" line when `hidden`.
struct Fit {
  std::size_t shown = 0;
  // People left out, or channels when no person is among the lines left out.
  std::size_t hidden = 0;
  bool more = false;
  float height = 0;
};

Fit fit(const ClanTreePanel &p, const std::vector<Line> &lines, float max_h) {
  Fit f;
  // The message panel has one fixed height and does not look at max_h.
  if (message_only(p)) {
    f.height = HEADER_H + MESSAGE_H + BOTTOM_PAD;
    return f;
  }
  const float room = max_h - HEADER_H - BOTTOM_PAD;
  float total = 0;
  for (const Line &l : lines) total += height_of(l);
  if (total <= room) {
    f.shown = lines.size();
    f.height = HEADER_H + total + BOTTOM_PAD;
    return f;
  }
  float used = 0;
  // The lines are already known not to fit, so room for the "+N more" line is held back at each
  // step. Example: one channel with three people and max_h 110 leaves a room of 68. The channel
  // (24) and one person (20) fit with the 20 held back; a second person would need 84. The height
  // becomes 34 + 44 + 20 + 8 = 106, and fitting again at 106 gives the same two lines.
  while (f.shown < lines.size() && used + height_of(lines[f.shown]) + MORE_H <= room)
    used += height_of(lines[f.shown++]);
  // A heading without anything under it says nothing: a channel whose people are all cut, the overlay
  // label without its names.
  if (f.shown > 0) {
    const Line &last = lines[f.shown - 1];
    // A channel that has no people is complete by itself, so it may stand last.
    const bool orphan = (last.kind == Line::Kind::channel && !p.tree.channels[last.channel].people.empty()) ||
                        last.kind == Line::Kind::only_label;
    // Dropping one line is enough: the line before such a heading is a person or an empty channel.
    if (orphan) used -= height_of(lines[--f.shown]);
  }
  // Counted after the orphan is dropped. The single line of names stands for all its people, so it
  // adds the size of the list, not 1.
  std::size_t channels = 0;
  for (std::size_t i = f.shown; i < lines.size(); ++i) {
    if (lines[i].kind == Line::Kind::person) ++f.hidden;
    if (lines[i].kind == Line::Kind::only_names) f.hidden += p.tree.overlay_only.size();
    if (lines[i].kind == Line::Kind::channel) ++channels;
  }
  // Two empty channels cut off would otherwise read "+0 more"; they give 2.
  if (f.hidden == 0) f.hidden = channels;
  f.more = true;
  f.height = HEADER_H + used + MORE_H + BOTTOM_PAD;
  return f;
}

// Three nodes on a stem: a channel tree.
void tree_icon(Canvas &c, const RectF &r, const Color &col) {
  // The icon is scaled by the width alone, so r is expected to be square.
  const float s = r.w, x = r.x, y = r.y;
  c.line(x + s * 0.25f, y + s * 0.2f, x + s * 0.25f, y + s * 0.8f, s * 0.09f, col);
  c.line(x + s * 0.25f, y + s * 0.5f, x + s * 0.6f, y + s * 0.5f, s * 0.09f, col);
  c.line(x + s * 0.25f, y + s * 0.8f, x + s * 0.6f, y + s * 0.8f, s * 0.09f, col);
  c.fill_round_rect({x + s * 0.1f, y + s * 0.08f, s * 0.3f, s * 0.24f}, 2, col);
  c.fill_round_rect({x + s * 0.6f, y + s * 0.4f, s * 0.3f, s * 0.2f}, 2, col);
  c.fill_round_rect({x + s * 0.6f, y + s * 0.7f, s * 0.3f, s * 0.2f}, 2, col);
}

// A clan member's mark: a small shield.
void member_mark(Canvas &c, float x, float cy, const Color &col) {
  c.fill_round_rect({x, cy - 5, 10, 6}, 1.5f, col);
  c.line(x + 0.8f, cy, x + 5, cy + 5, 1.6f, col);
  c.line(x + 9.2f, cy, x + 5, cy + 5, 1.6f, col);
  c.line(x + 5, cy, x + 5, cy + 4, 3, col);
}

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

ClanTreePanel clan_tree_panel(const ClanLinkApi *clan) {
  ClanTreePanel p;
  // A link still being made counts as unlinked here, and the tree is asked for only once the link
  // stands.
  if (!clan || clan->status().link != ClanStatus::Link::linked) return p;
  auto tree = clan->tree();
  p.state = tree ? ClanTreePanel::State::shown : ClanTreePanel::State::waiting;
  if (tree) p.tree = std::move(*tree);
  return p;
}

float clan_tree_full_height(const ClanTreePanel &p) {
  // A limit far beyond the height of a real tree, so fit takes its uncut branch.
  return fit(p, lines_of(p), 1e9f).height;
}

// The result can exceed max_h when that is smaller than the heading with the "+N more" line, or
// than a message panel.
float clan_tree_height(const ClanTreePanel &p, float max_h) {
  return fit(p, lines_of(p), max_h).height;
}

std::size_t clan_tree_hidden(const ClanTreePanel &p, float h) {
  return fit(p, lines_of(p), h).hidden;
}

void paint_clan_tree(Canvas &c, const RectF &a, const ClanTreePanel &p, const Look &look) {
  c.fill_round_rect(a, 12, look.bg.with_alpha(0.95f));
  c.stroke_round_rect(a, 12, 1, look.accent.with_alpha(0.5f));
  tree_icon(c, {a.x + 10, a.y + 8, 20, 20}, look.accent);
  c.text(i18n::tr("tree.title"), {a.x + 38, a.y + 6, a.w - 50, 24}, {15, 600, WHITE, Align::left});
  const RectF body{a.x + PAD, a.y + HEADER_H, a.w - 2 * PAD, MESSAGE_H};
  const TextStyle message{13, 400, look.user_color, Align::left, true};
  // These two states come first because message_only is true for them as well; what is left for
  // the third message is a tree with nothing in it.
  if (p.state == ClanTreePanel::State::unlinked) return c.text(i18n::tr("tree.unlinked"), body, message);
  if (p.state == ClanTreePanel::State::waiting) return c.text(i18n::tr("tree.waiting"), body, message);
  if (message_only(p)) return c.text(i18n::tr("tree.empty"), body, message);

  const std::vector<Line> lines = lines_of(p);
  // The height of the box decides the cut, so it should be one that clan_tree_height gave, or at
  // least the full height.
  const Fit f = fit(p, lines, a.h);
  float y = a.y + HEADER_H;
  const float w = a.w - 2 * PAD;
  for (std::size_t i = 0; i < f.shown; ++i) {
    const Line &l = lines[i];
    const float h = height_of(l);
    switch (l.kind) {
      case Line::Kind::channel: {
        const clan::TreeChannel &ch = p.tree.channels[l.channel];
        const RectF r{a.x + PAD, y + 4, w, h - 4};
        float name_w = w;
        if (ch.own) {
          const std::string here = i18n::tr("tree.yours");
          const float here_w = c.text_width(here, 11, 600) + 2;
          c.text(here, {r.right() - here_w, r.y, here_w, r.h}, {11, 600, look.accent, Align::right});
          // The name gives way to the mark on the right, with 8 between them. With w = 216 and a
          // mark 50 wide, the name gets 158; the floor of 0 keeps a long translation from making
          // the width negative.
          name_w = std::max(0.f, w - here_w - 8);
        }
        c.text(ch.name, {r.x, r.y, name_w, r.h},
               {12, 600, ch.own ? look.accent : look.channel_color, Align::left});
        break;
      }
      case Line::Kind::person: {
        const clan::TreePerson &person = p.tree.channels[l.channel].people[l.person];
        const float cy = y + h / 2;
        const float dot_x = a.x + PAD + 6;
        if (person.talking)
          c.fill_ellipse(dot_x, cy, 4.5f, 4.5f, person.self ? look.self_talk : look.accent);
        else
          c.stroke_ellipse(dot_x, cy, 3.5f, 3.5f, 1.2f, WHITE.with_alpha(0.35f));
        const bool member = !person.member.empty();
        if (member) member_mark(c, a.right() - PAD - 10, cy, look.accent.with_alpha(0.85f));
        const float name_x = dot_x + 12;
        // In a panel 240 wide at x 0 the name starts at 30 and gets 198, or 182 beside a member's
        // mark, which takes 218 to 228.
        const float name_w = a.right() - PAD - (member ? 16 : 0) - name_x;
        // Members in white, the player in bold; strangers in the quieter colour of the list's names.
        const Color col = member || person.self ? WHITE : look.user_color;
        c.text(person.name, {name_x, y, name_w, h},
               {13,
                person.self ? 700
                : member    ? 500
                            : 400,
                person.talking ? WHITE : col, Align::left});
        break;
      }
      case Line::Kind::only_label:
        c.text(i18n::tr("tree.overlay_only"), {a.x + PAD, y + 6, w, h - 6},
               {11, 600, look.user_color, Align::left});
        break;
      case Line::Kind::only_names:
        // The style does not wrap, so a long list of names is cut with an ellipsis and keeps to
        // its one line.
        c.text(joined(p.tree.overlay_only), {a.x + PAD, y, w, h}, {12, 400, WHITE, Align::left});
        break;
    }
    y += h;
  }
  // y now stands just below the last line drawn, where fit reserved MORE_H.
  if (f.more)
    c.text(i18n::tr_plural("tree.hidden", f.hidden), {a.x + PAD, y, w, MORE_H},
           {12, 500, look.user_color, Align::left});
}

RectF clan_tree_box(const ClanTreePanel &p, float right_edge, float left_edge, float top, float stacked_y,
                    float room_left, float room_right, float room_below) {
  // The right side is tried first, then the left. room_right is measured from the list's left
  // edge, as right_edge is.
  if (right_edge + TREE_GAP + TREE_W <= room_right) {
    const float x = right_edge + TREE_GAP;
    return {x, top, TREE_W, clan_tree_height(p, room_below - top)};
  }
  // Coordinates left of the list are negative, while room_left is a positive distance. With
  // left_edge at -50 the panel starts at -50 - 8 - 240 = -298 and needs a room_left of at least
  // 298.
  const float left_x = std::min(0.f, left_edge) - TREE_GAP - TREE_W;
  if (-left_x <= room_left) return {left_x, top, TREE_W, clan_tree_height(p, room_below - top)};
  // No room on either side: below the rest, kept on the screen across as far as it can be.
  const float x = std::max(-room_left, std::min(0.f, room_right - TREE_W));
  // Starting lower leaves less height, so the cut is worked out from stacked_y instead of top.
  return {x, stacked_y, TREE_W, clan_tree_height(p, room_below - stacked_y)};
}

}  // namespace veskar::overlay::ui
