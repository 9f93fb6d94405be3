// Everything the overlay window shows at one moment (rows, edit toolbar, person's card, notice, music
// panel, the clan's channel tree), its size, its painting and what lies under a point. The platform
// window owns one Scene, feeds it and repaints only when dirty(). User interface thread only.
#pragma once

#include <optional>

#include "core/i18n/tr.h"
#include "core/rows.h"
#include "ui/core/clan_tree_panel.h"
#include "ui/core/geometry.h"
#include "ui/core/layout.h"
#include "ui/core/music_panel.h"
#include "ui/core/paint.h"
#include "ui/core/stats_card.h"

namespace veskar::overlay::ui {

struct Hit {
  enum class Kind { none, tool, person, card, notice_button, stats, music, body };
  Kind kind = Kind::none;
  ToolButton tool = ToolButton::done;
  std::size_t person = 0;  // index into the rows' local list
  CardPart card = CardPart::none;
  StatsPart stats = StatsPart::none;
  MusicPart music = MusicPart::none;
};

// The card of a person's row; capable: the plugin can mute and change volumes.
CardState card_of(const PersonRow &row, bool capable);

class Scene {
 public:
  void set_look(const Look &look);
  // An open card follows its person's row; it closes when he has left the channel (a person left out of
  // a minimal list keeps his card as it was).
  void set_rows(RowModel rows);
  // The room the window has on its screen, from the rows' top left corner: down to the bottom, and to
  // the right and to the left edge. A list that would run past the bottom is cut down to who matters
  // first and a "+N more" line (fit_rows), so that it always fits; a card that has no room on the right
  // of the list opens on its left, and one that would end below the screen moves up.
  void set_room(float below, float right = 1e9f, float left = 0);
  // How far the scene reaches left of the rows (a card opened on that side): the window's surface
  // starts that much further left. The scene's own coordinates (hit, card_rect) count from the
  // surface's left edge.
  float left_extent() const { return origin_x_; }
  void set_edit(bool edit);
  void set_notice(std::optional<Notice> notice);
  void set_music(bool open);
  void set_music_panel(MusicPanel panel);          // what the panel shows, open or not
  void set_stats(std::optional<StatsCard> stats);  // the talk-time card, below the rest
  // The clan's channel tree panel, open while set: beside the rest where the screen has room, its
  // height cut to the screen (clan_tree_box).
  void set_clan_tree(std::optional<ClanTreePanel> tree);
  void open_card(const CardState &card, float y);
  void update_card(const CardState &card);
  void close_card();
  void set_hover(std::optional<ToolButton> hover);

  const Look &look() const { return look_; }
  const RowModel &rows() const { return shown_; }  // as drawn: fitted to the room
  bool edit() const { return edit_; }
  bool music() const { return music_; }
  const MusicPanel &music_panel() const { return music_panel_; }
  RectF music_rect() const { return music_box_; }  // in the rows' coordinates (before left_extent)
  const std::optional<StatsCard> &stats() const { return stats_; }
  const std::optional<ClanTreePanel> &clan_tree() const { return tree_; }
  RectF clan_tree_rect() const { return tree_box_; }  // in the rows' coordinates (before left_extent)
  const std::optional<CardState> &card() const { return card_; }
  const std::optional<Notice> &notice() const { return notice_; }

  // Lays the scene out (text measured through m); cheap to call again when nothing changed.
  SizeF measure(const TextMeasure &m);
  // Paints the whole scene; rows starting below visible_h (off the screen) are left out.
  void paint(Canvas &c, float visible_h = 1e9f);
  Hit hit(float x, float y) const;
  RectF card_rect() const;
  RectF edit_frame() const;  // edit mode's frame around the rows (rows' coordinates)
  float band() const { return edit_ ? TOOLBAR_H + TOOLBAR_GAP : 0; }  // toolbar band above the rows

  // A change of language (i18n::text_generation) makes the scene dirty and lays it out again.
  bool dirty() const { return dirty_ || texts_ != i18n::text_generation(); }
  void clean() { dirty_ = false; }
  void touch() { dirty_ = true; }  // repaint although nothing in the scene changed (the window moved)

 private:
  Look look_;
  std::uint64_t look_gen_ = 0;  // counts look changes: the salt of the rows' cached pictures
  RowModel rows_;
  RowModel shown_;
  float room_ = 1e9f, room_right_ = 1e9f, room_left_ = 0;
  float origin_x_ = 0;  // where the rows' left edge sits on the surface
  bool edit_ = false;
  bool music_ = false;
  MusicPanel music_panel_;
  RectF music_box_;
  std::optional<Notice> notice_;
  std::optional<CardState> card_;
  float card_x_ = 0, card_y_ = 0;
  std::optional<ToolButton> hover_;
  Layout layout_;
  SizeF size_;
  std::optional<StatsCard> stats_;
  std::optional<ClanTreePanel> tree_;
  RectF tree_box_;
  float notice_y_ = 0, stats_y_ = 0;
  float notice_h_ = 0;  // measured: its text wraps
  float hint_x_ = 0;    // edit mode's hint, right of the toolbar
  bool laid_out_ = false;
  bool dirty_ = true;
  std::uint64_t texts_ = i18n::text_generation();  // the language the layout was measured in
};

}  // namespace veskar::overlay::ui
