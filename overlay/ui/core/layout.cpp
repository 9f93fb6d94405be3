/*
 * Turns the row model into a list of positioned boxes: metrics_for derives the row sizes from the
 * look, then layout_rows measures the texts and stacks the rows with one running x and y. A status
 * text takes the place of the people and of everything below them. person_at searches the finished
 * boxes.
 */
#include "ui/core/layout.h"

#include "core/i18n/tr.h"
#include "ui/core/paint.h"

#include <algorithm>
#include <cmath>

namespace veskar::overlay::ui {

Metrics metrics_for(const Look &look) {
  Metrics m;
  const float k = look.compact ? 0.5f : 1.0f;
  m.pad_y = std::round(look.row_padding * k);
  m.pad_x = look.row_padding;
  m.pad_right = look.row_padding_right;
  m.avatar = look.avatars ? (look.compact ? std::round(look.avatar_size * 0.8f) : look.avatar_size) : 0;
  m.avatar_gap = look.avatars ? 6 + look.avatar_gap : 0;
  m.icon = std::round(look.font_size * 0.9f);
  const float line = std::ceil(look.font_size * 1.3f);
  // The taller of text line and avatar sets the height. With font 16, avatar 18 and padding 7 that
  // is max(21, 18) + 14 = 35; compact rounds the padding to 4 and the avatar to 14, giving 21 + 8
  // = 29.
  m.row_h = std::max(line, m.avatar) + 2 * m.pad_y;
  const float gline = std::ceil(look.global_font_size * 1.3f);
  m.global_row_h = std::max(gline, look.global_avatars ? m.avatar : 0.f) + 2 * m.pad_y;
  return m;
}

std::string hidden_text(const RowModel &rows) {
  return i18n::tr_plural("overlay.hidden", rows.hidden);
}

std::string status_text(const RowModel &rows) {
  if (!rows.connected) return i18n::tr("overlay.waiting");
  if (rows.no_server) return i18n::tr("overlay.no_server");
  return {};
}

std::string global_header_text() {
  return i18n::tr("overlay.elsewhere_header");
}

int icon_count(const PersonRow &row) {
  return int{row.self_mute} + int{row.self_deaf} + int{row.muted};
}

Layout layout_rows(const RowModel &rows, const Look &look, const TextMeasure &measure, float top,
                   int columns) {
  Layout out;
  out.m = metrics_for(look);
  const Metrics &m = out.m;
  const std::size_t people = rows.local.size();
  // At least one column even for an empty list, so the division below never has a zero divisor,
  // and no more columns than people.
  columns = std::clamp(columns, 1, static_cast<int>(std::max<std::size_t>(people, 1)));
  out.columns = columns;
  out.width = look.width * columns + COLUMN_GAP * (columns - 1);
  const bool panel = look.style == "panel";
  float y = top, x = 0;
  // Places a row at the current x and y and moves y past it and its gap; x and y are captured by
  // reference, so the column change in the loop below takes effect here.
  auto add = [&](ItemKind kind, float w, float h, std::size_t index) {
    out.items.push_back({kind, RectF{x, y, panel ? look.width : std::min(w, look.width), h}, index});
    y += h + look.row_gap;
  };
  // Rounded up, so the earlier columns fill first: 7 people in 3 columns give (7 + 2) / 3 = 3 per
  // column, placed as 3, 3 and 1.
  const std::size_t per_column = (people + columns - 1) / columns;
  float people_top = 0, people_bottom = 0;
  if (const std::string status = status_text(rows); !status.empty()) {
    const float w = m.pad_x + measure.text_width(status, look.font_size * 0.85f, 400) + m.pad_right;
    add(ItemKind::status, w, m.row_h, 0);
  } else {
    if (!rows.channel.empty()) {
      const float w = look.channel_padding_left +
                      measure.text_width(rows.channel, look.channel_font_size, look.channel_font_weight) + 8;
      add(ItemKind::channel, w, std::ceil(look.channel_font_size * 1.8f), 0);
    }
    people_top = people_bottom = y;
    for (std::size_t i = 0; i < rows.local.size(); ++i) {
      if (i > 0 && i % per_column == 0) {  // the next column
        x += look.width + COLUMN_GAP;
        y = people_top;
      }
      const PersonRow &r = rows.local[i];
      const int icons = icon_count(r);
      float w = m.pad_x + m.avatar + m.avatar_gap +
                measure.text_width(r.label, look.font_size, look.font_weight) +
                (icons ? 6 + icons * (m.icon + m.icon_gap) : 0) + m.pad_right;
      const std::string db = volume_text(r);  // shown between the name and the icons
      if (!db.empty()) w += measure.text_width(db, look.font_size * 0.75f, 500) + 6;
      add(ItemKind::person, w, m.row_h, i);
      // The last column may be the shortest, so the lowest end of any column is kept and the rows
      // after the people start there.
      people_bottom = std::max(people_bottom, y);
    }
    x = 0;
    y = people_bottom;
    if (rows.hidden > 0) {
      const std::string text = hidden_text(rows);
      add(ItemKind::hidden_count,
          m.pad_x + measure.text_width(text, look.font_size * 0.85f, 500) + m.pad_right,
          std::ceil(m.row_h * 0.8f), 0);
    }
    for (std::size_t i = 0; i < rows.moves.size(); ++i) {
      const float size = look.font_size * 0.8f;
      add(ItemKind::move_notice,
          m.pad_x + 10 + measure.text_width(rows.moves[i].text, size, 500) + m.pad_right,
          std::ceil(size * 1.9f), i);
    }
    if (!rows.global.empty()) {
      if (look.show_global_header) {
        const float hs = std::max(9.f, look.global_font_size * 0.7f);
        add(ItemKind::global_header,
            m.pad_x + measure.text_width(global_header_text(), hs, 600) + m.pad_right, std::ceil(hs * 1.9f),
            0);
      }
      const float ga = look.global_avatars ? m.avatar + m.avatar_gap : 0;
      for (std::size_t i = 0; i < rows.global.size(); ++i) {
        const GlobalRow &g = rows.global[i];
        float w = m.pad_x + ga + measure.text_width(g.label, look.global_font_size, look.global_font_weight) +
                  m.pad_right;
        if (!g.channel.empty()) w += 8 + measure.text_width(g.channel, look.global_font_size * 0.75f, 400);
        add(ItemKind::global, w, m.global_row_h, i);
      }
    }
  }
  // y stands one gap below the last row, because add counts the gap after each row; that trailing
  // gap is taken off. Without items the height is just the starting offset.
  out.height = out.items.empty() ? top : y - look.row_gap;
  return out;
}

const Item *person_at(const Layout &layout, float x, float y) {
  // In the transparent look a pill ends with its content, so a point to the right of a short name
  // finds nobody.
  for (const Item &it : layout.items) {
    if (it.kind == ItemKind::person && it.box.contains(x, y)) return &it;
  }
  return nullptr;
}

}  // namespace veskar::overlay::ui
