#include "ui/core/scene.h"

#include <algorithm>
#include <cmath>

namespace veskar::overlay::ui {
namespace {
constexpr float PANEL_W = 240;
constexpr float CARD_GAP = 8;

bool same_card(const std::optional<CardState> &a, const CardState &b) {
  return a && a->user == b.user && a->title == b.title && a->capable == b.capable && a->self == b.self &&
         a->mute == b.mute && a->db == b.db && a->priority == b.priority && a->nickname == b.nickname;
}
}  // namespace

void Scene::set_look(const Look &look) {
  if (look == look_) return;
  look_ = look;
  ++look_gen_;
  laid_out_ = false;
  dirty_ = true;
}

CardState card_of(const PersonRow &row, bool capable) {
  CardState card;
  card.user = row.id;
  card.title = row.name;
  card.capable = capable;
  card.self = row.self;
  // A push's mute shows as a mute: the player's click undoes it for himself.
  card.mute = row.audio.mute || !row.pushed_by.empty();
  card.pushed_by = row.pushed_by;
  card.db = row.audio.db;
  card.priority = row.priority;
  card.nickname = row.nickname;
  return card;
}

void Scene::set_rows(RowModel rows) {
  if (rows == rows_) return;
  rows_ = std::move(rows);
  if (card_) {
    const auto row = std::find_if(rows_.local.begin(), rows_.local.end(),
                                  [&](const PersonRow &r) { return r.id == card_->user; });
    if (row != rows_.local.end())
      update_card(card_of(*row, rows_.local_audio));
    else if (!rows_.minimal)
      close_card();
  }
  laid_out_ = false;
  dirty_ = true;
}

void Scene::set_edit(bool edit) {
  if (edit == edit_) return;
  edit_ = edit;
  if (!edit) {
    card_.reset();
    hover_.reset();
  }
  laid_out_ = false;
  dirty_ = true;
}

void Scene::set_notice(std::optional<Notice> notice) {
  const bool same = notice.has_value() == notice_.has_value() &&
                    (!notice || (notice->text == notice_->text && notice->button == notice_->button));
  if (same) return;
  notice_ = std::move(notice);
  laid_out_ = false;
  dirty_ = true;
}

void Scene::set_music(bool open) {
  if (open == music_) return;
  music_ = open;
  laid_out_ = false;
  dirty_ = true;
}

void Scene::set_music_panel(MusicPanel panel) {
  if (panel == music_panel_) return;
  const bool resized = music_width(panel) != music_width(music_panel_) ||
                       music_height(panel) != music_height(music_panel_) || panel.x != music_panel_.x ||
                       panel.y != music_panel_.y;
  music_panel_ = std::move(panel);
  if (resized) laid_out_ = false;
  if (music_) dirty_ = true;
}

void Scene::open_card(const CardState &card, float y) {
  card_ = card;
  card_y_ = y;
  laid_out_ = false;
  dirty_ = true;
}

void Scene::update_card(const CardState &card) {
  if (!card_ || same_card(card_, card)) return;
  card_ = card;
  dirty_ = true;
}

void Scene::close_card() {
  if (!card_) return;
  card_.reset();
  laid_out_ = false;
  dirty_ = true;
}

void Scene::set_hover(std::optional<ToolButton> hover) {
  if (hover == hover_) return;
  hover_ = hover;
  dirty_ = true;
}

void Scene::set_stats(std::optional<StatsCard> stats) {
  if (stats == stats_) return;
  stats_ = std::move(stats);
  laid_out_ = false;
  dirty_ = true;
}

void Scene::set_clan_tree(std::optional<ClanTreePanel> tree) {
  if (tree == tree_) return;
  // Someone starting or stopping to talk, the bulk of the hub's messages, changes no height: the
  // layout stays and only the picture is drawn again.
  const bool resized = tree.has_value() != tree_.has_value() ||
                       (tree && clan_tree_full_height(*tree) != clan_tree_full_height(*tree_));
  tree_ = std::move(tree);
  if (resized) laid_out_ = false;
  dirty_ = true;
}

void Scene::set_room(float below, float right, float left) {
  if (below == room_ && right == room_right_ && left == room_left_) return;
  room_ = below;
  room_right_ = right;
  room_left_ = left;
  laid_out_ = false;
  dirty_ = true;
}

namespace {
// Everything but the card is drawn through this, shifted right by the room a card on the left takes.
class Shifted : public Canvas {
 public:
  Shifted(Canvas &c, float dx) : c_(c), dx_(dx) {}
  float text_width(std::string_view s, float size, int weight) const override {
    return c_.text_width(s, size, weight);
  }
  void clear() override { c_.clear(); }
  void fill_round_rect(const RectF &r, float radius, const Color &c) override {
    c_.fill_round_rect(at(r), radius, c);
  }
  void stroke_round_rect(const RectF &r, float radius, float width, const Color &c) override {
    c_.stroke_round_rect(at(r), radius, width, c);
  }
  void fill_ellipse(float cx, float cy, float rx, float ry, const Color &c) override {
    c_.fill_ellipse(cx + dx_, cy, rx, ry, c);
  }
  void stroke_ellipse(float cx, float cy, float rx, float ry, float width, const Color &c) override {
    c_.stroke_ellipse(cx + dx_, cy, rx, ry, width, c);
  }
  void line(float x0, float y0, float x1, float y1, float width, const Color &c) override {
    c_.line(x0 + dx_, y0, x1 + dx_, y1, width, c);
  }
  void text(std::string_view s, const RectF &r, const TextStyle &style) override { c_.text(s, at(r), style); }
  // The picture depends on the box's size alone, so the same key serves wherever it is copied to.
  void cached(std::uint64_t key, const RectF &box, const std::function<void()> &draw) override {
    c_.cached(key, at(box), draw);
  }

 private:
  RectF at(const RectF &r) const { return {r.x + dx_, r.y, r.w, r.h}; }
  Canvas &c_;
  float dx_;
};
}  // namespace

SizeF Scene::measure(const TextMeasure &m) {
  if (laid_out_ && texts_ == i18n::text_generation()) return size_;
  texts_ = i18n::text_generation();
  // What stacks below the rows takes its share of the room first.
  float below = 0;
  notice_h_ = notice_ ? notice_height(*notice_, m, std::max(look_.width, PANEL_W)) : 0;
  if (notice_) below += 6 + notice_h_;
  const bool music_below = music_ && !(music_panel_.x && music_panel_.y);
  if (music_below) below += 6 + music_height(music_panel_);
  if (stats_) below += 6 + stats_height(*stats_);
  const float rows_room = room_ - below;
  shown_ = rows_;
  // A list too long for the room spreads over more columns first, up to the user's number; only what
  // still does not fit is cut down.
  int columns = 1;
  layout_ = layout_rows(shown_, look_, m, band(), columns);
  while (layout_.height > rows_room && columns < look_.columns &&
         static_cast<std::size_t>(columns) < shown_.local.size())
    layout_ = layout_rows(shown_, look_, m, band(), ++columns);
  while (layout_.height > rows_room && shown_.local.size() > 1) {
    const float row = layout_.m.row_h + look_.row_gap;
    const auto over = static_cast<std::size_t>(std::ceil((layout_.height - rows_room) / row));
    // Each row less frees a place in every column; the "+N more" line takes a row of its own.
    const std::size_t drop = (over + (shown_.hidden == 0 ? 1 : 0)) * static_cast<std::size_t>(columns);
    fit_rows(shown_, shown_.local.size() > drop ? shown_.local.size() - drop : 1);
    layout_ = layout_rows(shown_, look_, m, band(), columns);
  }
  float bottom = layout_.height;
  float width = layout_.width;
  // Edit mode's hint runs along the toolbar band, above everything beside the list: it widens the
  // window but moves nothing that opens beside the list (the tree, the card).
  float hint_right = 0;
  if (edit_) {
    hint_x_ = 4 + std::size(TOOL_BUTTONS) * (TOOLBAR_BUTTON + 4.f) + 6;
    hint_right = hint_x_ + edit_hint_width(m);
    bottom += EDIT_FRAME_PAD;  // the frame's lower edge
  }
  if (notice_) {
    notice_y_ = bottom + 6;
    bottom = notice_y_ + notice_h_;
    width = std::max(width, PANEL_W);
  }
  if (music_) {
    music_box_ = music_box(music_panel_, bottom + 6, band(), room_left_, room_right_, room_);
    if (music_below) bottom = music_box_.bottom();
    width = std::max(width, music_box_.right());
  }
  if (stats_) {
    stats_y_ = bottom + 6;
    bottom = stats_y_ + stats_height(*stats_);
    width = std::max(width, STATS_W);
  }
  if (music_) bottom = std::max(bottom, music_box_.bottom());
  // A music panel wider than the room right of the list opens towards the left, as a card does.
  origin_x_ = music_ ? std::max(0.f, -music_box_.x) : 0;
  // The clan's tree beside all that (or left of it, or below it), as tall as the screen lets it be.
  float left_used = origin_x_;  // what lies left of the list
  if (tree_) {
    tree_box_ = clan_tree_box(*tree_, width, -origin_x_, band(), bottom + 6, room_left_, room_right_, room_);
    width = std::max(width, tree_box_.right());
    bottom = std::max(bottom, tree_box_.bottom());
    left_used = std::max(left_used, -tree_box_.x);
    origin_x_ = left_used;
  }
  if (card_) {
    // Below the screen's bottom it moves up; past the right edge it opens left of the list (and of
    // what already lies there), where there is room for it there.
    card_y_ = std::max(std::min(card_y_, room_ - CARD_H), band());
    const float beside = tree_ && tree_box_.x < 0 ? left_used : 0;
    const bool left = width + CARD_GAP + CARD_W > room_right_ && room_left_ >= beside + CARD_W + CARD_GAP;
    if (left) {
      origin_x_ = std::max(origin_x_, beside + CARD_W + CARD_GAP);
      card_x_ = origin_x_ - beside - CARD_W - CARD_GAP;
    } else {
      card_x_ = origin_x_ + width + CARD_GAP;
    }
    width = std::max(origin_x_ + width, card_x_ + CARD_W);
    bottom = std::max(bottom, card_y_ + CARD_H);
  } else {
    width += origin_x_;
  }
  width = std::max(width, origin_x_ + hint_right);
  size_ = {width, std::max(bottom, 1.f)};
  laid_out_ = true;
  return size_;
}

RectF Scene::edit_frame() const {
  const float top = band() - EDIT_FRAME_PAD;
  return {0, top, layout_.width, layout_.height + EDIT_FRAME_PAD - top};
}

RectF Scene::card_rect() const {
  return {card_x_, card_y_, CARD_W, CARD_H};
}

void Scene::paint(Canvas &canvas, float visible_h) {
  measure(canvas);
  canvas.clear();
  Shifted c(canvas, origin_x_);
  if (edit_) {
    paint_toolbar(c, look_, hover_);
    paint_edit_hint(c, hint_x_);
    paint_edit_tint(c, edit_frame());
  }
  paint_rows(c, layout_, shown_, look_, 0, look_gen_, visible_h);
  if (edit_) paint_edit_frame(c, edit_frame());
  if (notice_) paint_notice(c, {0, notice_y_, std::max(look_.width, PANEL_W), notice_h_}, *notice_, look_);
  if (music_) paint_music(c, music_box_, music_panel_, look_, edit_);
  if (stats_) paint_stats(c, {0, stats_y_, STATS_W, stats_height(*stats_)}, *stats_, look_);
  if (tree_) paint_clan_tree(c, tree_box_, *tree_, look_);
  if (card_) paint_card(canvas, card_rect(), *card_, look_);
}

Hit Scene::hit(float sx, float y) const {
  Hit h;
  if (card_) {
    h.card = card_part_at(card_rect(), sx, y);
    if (card_rect().contains(sx, y)) {
      h.kind = Hit::Kind::card;
      return h;
    }
  }
  const float x = sx - origin_x_;  // the rest is laid out from the rows' left edge
  if (edit_ && y < TOOLBAR_H) {
    if (auto b = tool_button_at(x, y)) {
      h.kind = Hit::Kind::tool;
      h.tool = *b;
      return h;
    }
  }
  if (notice_ && !notice_->button.empty() &&
      notice_button_rect({0, notice_y_, std::max(look_.width, PANEL_W), notice_h_}).contains(x, y)) {
    h.kind = Hit::Kind::notice_button;
    return h;
  }
  if (music_ && music_box_.contains(x, y)) {
    h.kind = Hit::Kind::music;
    h.music = music_part_at(music_box_, music_panel_, edit_, x, y);
    return h;
  }
  if (stats_) {
    const RectF r{0, stats_y_, STATS_W, stats_height(*stats_)};
    if (r.contains(x, y)) {
      h.kind = Hit::Kind::stats;
      h.stats = stats_part_at(r, *stats_, x, y);
      return h;
    }
  }
  if (const Item *it = person_at(layout_, x, y)) {
    h.kind = Hit::Kind::person;
    h.person = it->index;
    return h;
  }
  if (sx >= 0 && y >= 0 && sx < size_.w && y < size_.h) h.kind = Hit::Kind::body;
  return h;
}

}  // namespace veskar::overlay::ui
