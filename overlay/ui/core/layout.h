// Where each row of the overlay goes, from the row model and the look, and what lies under a point.
// Pure layout over a text measure; user interface thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/rows.h"
#include "ui/core/canvas.h"

namespace veskar::overlay::ui {

enum class ItemKind { status, channel, person, global_header, global, hidden_count, move_notice };

struct Item {
  ItemKind kind = ItemKind::status;
  RectF box;              // the row's pill or line
  std::size_t index = 0;  // into RowModel::local, RowModel::global or RowModel::moves
};

struct Metrics {
  float pad_x = 7, pad_y = 7, pad_right = 8;
  float avatar = 18, avatar_gap = 6;
  float icon = 14, icon_gap = 4;
  float row_h = 32;
  float global_row_h = 32;
};

struct Layout {
  Metrics m;
  float width = 0;   // the list's full width: overlay_width, times the columns with their gaps
  float height = 0;  // bottom of the last row
  int columns = 1;
  std::vector<Item> items;
};

Metrics metrics_for(const Look &look);

// Rows top to bottom from `top`. In the transparent look each person's pill is as wide as its content
// (at most the overlay's width); in the panel look every row spans its column. With more than one column
// the people fill the first column top to bottom, then the next (each overlay_width wide, COLUMN_GAP
// apart); the channel line stays above them and the rest below the longest column: the "+N more" line,
// the join and leave notices, then the people talking elsewhere.
inline constexpr float COLUMN_GAP = 6;
Layout layout_rows(const RowModel &rows, const Look &look, const TextMeasure &measure, float top = 0,
                   int columns = 1);

// The person row (index into RowModel::local) under a point, if any.
const Item *person_at(const Layout &layout, float x, float y);

// The status line the rows stand for ("Waiting for Mumble" while no plugin is connected, "Not connected
// to a server" while Mumble is on none), or "" when they list people. In the language in use.
std::string status_text(const RowModel &rows);
// The line under the list for the people it leaves out: "+N more".
std::string hidden_text(const RowModel &rows);
// The header above the people talking in other channels.
std::string global_header_text();

// Number of right-side icons a person row carries (self-mute, self-deaf, locally muted).
int icon_count(const PersonRow &row);

}  // namespace veskar::overlay::ui
