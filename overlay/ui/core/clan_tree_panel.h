// The clan's channel tree panel: the channels the hub reports with their people, clan members marked,
// who talks shown as it happens, the player's own channel first; or, while there is no tree to show,
// why ("not linked", "waiting for the hub"). Plain data the frontend fills from the clan link, its
// place beside the list where the screen has room for it, its height cut to the screen with a "+N more"
// line, and its painting in the look's colours. User interface thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/clan/clan_tree.h"
#include "core/clan_seam.h"
#include "ui/core/canvas.h"

namespace veskar::overlay::ui {

struct ClanTreePanel {
  enum class State { unlinked, waiting, shown };
  State state = State::unlinked;
  clan::ClanTree tree;  // ordered for the player; shown only in State::shown
  friend bool operator==(const ClanTreePanel &, const ClanTreePanel &) = default;
};

// What the link has now: not linked (no link, or a link still being made), waiting (linked, but no tree
// came since the panel opened or the connection came back), or its tree.
ClanTreePanel clan_tree_panel(const ClanLinkApi *clan);

inline constexpr float TREE_W = 240;  // as wide as the other panels
inline constexpr float TREE_GAP = 8;  // between the panel and the list beside it

// The panel's height with every line shown, and its height in at most max_h: the lines that fit and a
// "+N more" line for the rest; never less than its heading and that one line.
float clan_tree_full_height(const ClanTreePanel &p);
float clan_tree_height(const ClanTreePanel &p, float max_h);

// How many people (or, when only empty channels are left out, channels) a panel of height h leaves out:
// the N of its "+N more" line, 0 when everything is shown.
std::size_t clan_tree_hidden(const ClanTreePanel &p, float h);

void paint_clan_tree(Canvas &c, const RectF &at, const ClanTreePanel &p, const Look &look);

// The panel's box in the list's coordinates. Beside the window's content, whose right edge is
// `right_edge` (from the list's left edge), at `top` (where the list starts below the toolbar) when the
// screen has room on the right; else left of the list (x below 0), left of `left_edge` (what already
// sits left of the list, 0 or less); else below everything at `stacked_y`. Its height is cut to the
// room down to the screen's bottom (`room_below`, from the window's top).
RectF clan_tree_box(const ClanTreePanel &p, float right_edge, float left_edge, float top, float stacked_y,
                    float room_left, float room_right, float room_below);

}  // namespace veskar::overlay::ui
