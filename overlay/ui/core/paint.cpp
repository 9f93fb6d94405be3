/*
 * Draws the overlay's rows, toolbar, edit-mode marks, person card and notice through a Canvas, and
 * answers which button or card part lies under a point. Painting and hit tests share the same
 * rectangle functions, so a click lands on what was drawn as long as both get the same box.
 * paint_rows walks the layout from top to bottom and hands each row to the canvas cache under a
 * key from item_key, with paint_item as the painter. Nothing changeable is kept here between
 * calls: the row model, look, layout and card state come in as arguments. Whatever paint_item
 * newly depends on must therefore also enter item_key or the caller's salt, or a stale picture can
 * be shown.
 */
#include "ui/core/paint.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/i18n/tr.h"

namespace veskar::overlay::ui {
namespace {

using i18n::tr;

const Color WHITE{1, 1, 1, 1};
const Color JOIN_GREEN{0.28f, 0.78f, 0.47f, 1};  // #48c778: a newcomer, unlike any talk colour

// The row's pill, never fainter than the floor that keeps its text readable over a bright game.
float pill_alpha(float opacity) {
  return std::max(PILL_FLOOR, opacity);
}

// Has no colour for silence: Talk::silent gets the talking colour, so callers check for silence
// before they use the result.
Color talk_color(const Look &l, Talk t, bool self) {
  if (t == Talk::whisper_shout) return self ? l.self_ws : l.ws;
  return self ? l.self_talk : l.accent;
}

// A muted, stable colour per person for the initials disc.
Color avatar_color(const std::string &key) {
  static constexpr Color palette[] = {{0.36f, 0.42f, 0.75f, 1}, {0.20f, 0.55f, 0.50f, 1},
                                      {0.62f, 0.38f, 0.60f, 1}, {0.70f, 0.45f, 0.25f, 1},
                                      {0.33f, 0.55f, 0.30f, 1}, {0.55f, 0.35f, 0.35f, 1}};
  // FNV-1a in 32 bits, where the unsigned multiplication wraps by design. The hash has no random
  // seed, so a key keeps its colour from one run to the next; adding or reordering palette entries
  // gives people other colours.
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : key) h = (h ^ ch) * 16777619u;
  return palette[h % std::size(palette)];
}

// Like the other icons here, drawn in a square of side s whose top-left corner is (x, y). Each
// length is a fraction of s, so the strokes grow with the icon.
void mic_icon(Canvas &c, float x, float y, float s, const Color &col, bool slashed) {
  const float w = s * 0.36f;
  c.fill_round_rect({x + (s - w) / 2, y + s * 0.08f, w, s * 0.55f}, w / 2, col);
  const float cx = x + s / 2;
  c.line(x + s * 0.22f, y + s * 0.45f, x + s * 0.22f, y + s * 0.55f, s * 0.09f, col);
  c.line(x + s * 0.78f, y + s * 0.45f, x + s * 0.78f, y + s * 0.55f, s * 0.09f, col);
  c.line(x + s * 0.22f, y + s * 0.55f, cx, y + s * 0.75f, s * 0.09f, col);
  c.line(x + s * 0.78f, y + s * 0.55f, cx, y + s * 0.75f, s * 0.09f, col);
  c.line(cx, y + s * 0.75f, cx, y + s * 0.92f, s * 0.09f, col);
  if (slashed) c.line(x + s * 0.1f, y + s * 0.1f, x + s * 0.9f, y + s * 0.9f, s * 0.12f, col);
}

void headphones_icon(Canvas &c, float x, float y, float s, const Color &col, bool slashed) {
  const float cx = x + s / 2, cy = y + s * 0.55f, r = s * 0.38f;
  // The band as a polyline over the upper half circle.
  constexpr int N = 8;
  // y grows downwards, so the angles from pi to two pi run over the top from left to right. Eight
  // segments of 22.5 degrees each make the half circle.
  for (int i = 0; i < N; ++i) {
    const float a0 = 3.14159f + 3.14159f * i / N, a1 = 3.14159f + 3.14159f * (i + 1) / N;
    c.line(cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1), cy + r * std::sin(a1),
           s * 0.09f, col);
  }
  // The cups mirror each other around cx: the left one reaches 0.06 s outside the band's end and
  // 0.14 s inside, the right one the reverse, and both add up to the width of 0.2 s.
  c.fill_round_rect({cx - r - s * 0.06f, cy - s * 0.02f, s * 0.2f, s * 0.34f}, s * 0.06f, col);
  c.fill_round_rect({cx + r - s * 0.14f, cy - s * 0.02f, s * 0.2f, s * 0.34f}, s * 0.06f, col);
  if (slashed) c.line(x + s * 0.1f, y + s * 0.1f, x + s * 0.9f, y + s * 0.9f, s * 0.12f, col);
}

void speaker_off_icon(Canvas &c, float x, float y, float s, const Color &col) {
  c.fill_round_rect({x + s * 0.08f, y + s * 0.36f, s * 0.22f, s * 0.28f}, 1, col);
  c.line(x + s * 0.3f, y + s * 0.38f, x + s * 0.52f, y + s * 0.16f, s * 0.1f, col);
  c.line(x + s * 0.3f, y + s * 0.62f, x + s * 0.52f, y + s * 0.84f, s * 0.1f, col);
  c.line(x + s * 0.52f, y + s * 0.16f, x + s * 0.52f, y + s * 0.84f, s * 0.1f, col);
  c.line(x + s * 0.64f, y + s * 0.36f, x + s * 0.92f, y + s * 0.64f, s * 0.1f, col);
  c.line(x + s * 0.92f, y + s * 0.36f, x + s * 0.64f, y + s * 0.64f, s * 0.1f, col);
}

}  // namespace

// Empty at 0 dB, which paint_item takes as "reserve no room". A positive value gets its plus sign
// here, while std::to_string brings the minus: 6 becomes "+6", -6 stays "-6".
std::string volume_text(const PersonRow &row) {
  if (row.audio.db == 0) return {};
  std::string t = row.audio.db > 0 ? "+" : "";
  t += std::to_string(row.audio.db);
  return i18n::tr("card.db", {{"db", t}});
}

// Picks what fits in a disc of this diameter: the whole initials if there is more than one letter
// and their size reaches MIN_INITIALS_PX, else the first letter if that is large enough, else
// nothing, and avatar() then draws the figure. Letters are counted as UTF-8 code points by
// skipping continuation bytes, so a two-byte first letter is never cut in half.
std::string avatar_letters(const std::string &initials, float disc) {
  if (initials.empty()) return {};
  std::size_t one = 1;  // the first letter's bytes (UTF-8)
  while (one < initials.size() && (static_cast<unsigned char>(initials[one]) & 0xC0) == 0x80) ++one;
  if (one < initials.size() && disc * INITIALS_TWO >= MIN_INITIALS_PX) return initials;
  if (disc * INITIALS_ONE >= MIN_INITIALS_PX) return initials.substr(0, one);
  return {};
}

// Expects the result of avatar_letters for the same disc, so that the factor used here is the one
// that was tested against the minimum there. One letter and an empty string both get the
// single-letter size.
float initials_size(const std::string &letters, float disc) {
  std::size_t one = 1;
  while (one < letters.size() && (static_cast<unsigned char>(letters[one]) & 0xC0) == 0x80) ++one;
  return disc * (one < letters.size() ? INITIALS_TWO : INITIALS_ONE);
}

namespace {

// The disc goes first, then head and shoulders on top. The shoulders' lowest corners lie 0.55 r
// sideways and 0.68 r down from the centre, about 0.87 r away, so the figure stays inside the
// disc.
void person_icon(Canvas &c, float cx, float cy, float r, const Color &bg, const Color &fg) {
  c.fill_ellipse(cx, cy, r, r, bg);
  c.fill_ellipse(cx, cy - r * 0.25f, r * 0.32f, r * 0.32f, fg);
  c.fill_round_rect({cx - r * 0.55f, cy + r * 0.18f, r * 1.1f, r * 0.5f}, r * 0.25f, fg);
}

// `key` alone chooses the disc's colour, so a person keeps it when the letters give way to the
// figure. The ring's radius is 1.5 more than the disc's, so it reaches outside the `size` square
// and the row needs some space around the avatar.
void avatar(Canvas &c, const Look &look, float x, float cy, float size, const std::string &key,
            const std::string &initials, std::optional<Color> ring) {
  const float r = size / 2;
  const float cx = x + r;
  const std::string letters = avatar_letters(initials, size);
  if (look.avatar_style == "initials" && !letters.empty()) {
    c.fill_ellipse(cx, cy, r, r, avatar_color(key));
    c.text(letters, {x, cy - r, size, size}, {initials_size(letters, size), 700, WHITE, Align::center});
  } else {
    person_icon(c, cx, cy, r, avatar_color(key), WHITE.with_alpha(0.9f));
  }
  if (ring) c.stroke_ellipse(cx, cy, r + 1.5f, r + 1.5f, 2, *ring);
}

void tool_icon(Canvas &c, ToolButton b, const RectF &r, const Color &col) {
  // The icon takes 60 percent of the button's width and is centred both ways; the shapes below are
  // fractions of that square.
  const float s = r.w * 0.6f, x = r.x + (r.w - s) / 2, y = r.y + (r.h - s) / 2;
  switch (b) {
    case ToolButton::settings: {  // a gear: ring with teeth
      const float cx = x + s / 2, cy = y + s / 2;
      // Eight teeth, 45 degrees apart, each a short line from the ring's radius of 0.28 s out to
      // 0.48 s.
      for (int i = 0; i < 8; ++i) {
        const float a = 3.14159f * i / 4;
        c.line(cx + s * 0.28f * std::cos(a), cy + s * 0.28f * std::sin(a), cx + s * 0.48f * std::cos(a),
               cy + s * 0.48f * std::sin(a), s * 0.16f, col);
      }
      c.stroke_ellipse(cx, cy, s * 0.28f, s * 0.28f, s * 0.14f, col);
      break;
    }
    case ToolButton::stats:  // bars
      c.fill_round_rect({x + s * 0.05f, y + s * 0.55f, s * 0.22f, s * 0.45f}, 1, col);
      c.fill_round_rect({x + s * 0.39f, y + s * 0.2f, s * 0.22f, s * 0.8f}, 1, col);
      c.fill_round_rect({x + s * 0.73f, y + s * 0.4f, s * 0.22f, s * 0.6f}, 1, col);
      break;
    case ToolButton::music:  // a note
      c.fill_ellipse(x + s * 0.3f, y + s * 0.78f, s * 0.2f, s * 0.16f, col);
      c.line(x + s * 0.48f, y + s * 0.78f, x + s * 0.48f, y + s * 0.08f, s * 0.1f, col);
      c.line(x + s * 0.48f, y + s * 0.1f, x + s * 0.85f, y + s * 0.3f, s * 0.1f, col);
      break;
    case ToolButton::tree:  // a stem with two branches: the channel tree
      c.line(x + s * 0.2f, y + s * 0.1f, x + s * 0.2f, y + s * 0.85f, s * 0.12f, col);
      c.line(x + s * 0.2f, y + s * 0.45f, x + s * 0.55f, y + s * 0.45f, s * 0.12f, col);
      c.line(x + s * 0.2f, y + s * 0.85f, x + s * 0.55f, y + s * 0.85f, s * 0.12f, col);
      c.fill_ellipse(x + s * 0.75f, y + s * 0.45f, s * 0.16f, s * 0.16f, col);
      c.fill_ellipse(x + s * 0.75f, y + s * 0.85f, s * 0.16f, s * 0.16f, col);
      c.fill_ellipse(x + s * 0.2f, y + s * 0.12f, s * 0.16f, s * 0.16f, col);
      break;
    case ToolButton::done:  // a check mark: back to click-through
      c.line(x + s * 0.1f, y + s * 0.55f, x + s * 0.4f, y + s * 0.85f, s * 0.14f, col);
      c.line(x + s * 0.4f, y + s * 0.85f, x + s * 0.92f, y + s * 0.2f, s * 0.14f, col);
      break;
  }
}

// FNV-1a over the fields a row's picture depends on.
class KeyHash {
 public:
  explicit KeyHash(std::uint64_t salt) { add(salt); }
  // Feeds the value byte by byte, lowest first. A plain int or bool argument would be ambiguous
  // between this overload and the float one, hence the explicit conversions in item_key.
  KeyHash &add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
  }
  KeyHash &add(const std::string &s) {
    // The length goes in before the bytes, so neighbouring fields cannot run together: "ab" then
    // "c" hashes differently from "a" then "bc".
    add(s.size());
    for (unsigned char ch : s) byte(ch);
    return *this;
  }
  // Rounds to sixteenths, so tiny layout differences keep the key: 20.03 and 20.00 both become
  // 320, while 20.04 becomes 321.
  KeyHash &add(float f) { return add(static_cast<std::uint64_t>(std::llround(f * 16.0))); }
  std::uint64_t value() const { return h_; }

 private:
  void byte(unsigned char b) { h_ = (h_ ^ b) * 1099511628211ull; }
  std::uint64_t h_ = 14695981039346656037ull;
};

// Hashes the box's size but not its position, so a row that only moves keeps its key. Nothing from
// Look or Metrics is included either, although paint_item uses both; the caller's salt has to
// change whenever they do.
std::uint64_t item_key(const Item &it, const RowModel &rows, std::uint64_t salt) {
  KeyHash k(salt);
  k.add(i18n::text_generation());  // "dB" and the like change with the language
  k.add(static_cast<std::uint64_t>(it.kind)).add(it.box.w).add(it.box.h);
  switch (it.kind) {
    case ItemKind::status:
      k.add(status_text(rows));
      break;
    case ItemKind::channel:
      k.add(rows.channel);
      break;
    case ItemKind::hidden_count:
      k.add(hidden_text(rows));
      break;
    case ItemKind::person: {
      const PersonRow &r = rows.local[it.index];
      k.add(r.key).add(r.label).add(r.initials).add(static_cast<std::uint64_t>(r.talk));
      // One bit per flag, so that no two combinations look alike: self and muted together give 1 +
      // 8 = 9. A further flag that shows in the row needs bit 6.
      k.add(std::uint64_t{r.self} | std::uint64_t{r.self_mute} << 1 | std::uint64_t{r.self_deaf} << 2 |
            std::uint64_t{r.muted} << 3 | std::uint64_t{r.priority} << 4 | std::uint64_t{r.joined} << 5);
      // A negative value wraps to a very large unsigned one, so -3 and +3 get different keys.
      k.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(r.audio.db)));
      break;
    }
    case ItemKind::global_header:
      k.add(global_header_text());
      break;
    case ItemKind::move_notice:
      k.add(rows.moves[it.index].text).add(std::uint64_t{rows.moves[it.index].joined});
      break;
    case ItemKind::global: {
      const GlobalRow &g = rows.global[it.index];
      k.add(g.label).add(g.initials).add(g.channel).add(static_cast<std::uint64_t>(g.talk));
      break;
    }
  }
  return k.value();
}

// Declared ahead because paint_rows calls it and its body follows in the next unnamed namespace,
// which is the same namespace within this source file.
void paint_item(Canvas &c, const Item &it, RectF box, const RowModel &rows, const Look &look,
                const Metrics &m, bool panel, const Color &pill);

}  // namespace

// Expects layout.items sorted from top to bottom. dx shifts the panel and the rows sideways
// without entering the keys, and `salt` stands for whatever the rows' look depends on beyond the
// row model.
void paint_rows(Canvas &c, const Layout &layout, const RowModel &rows, const Look &look, float dx,
                std::uint64_t salt, float visible_h) {
  const Metrics &m = layout.m;
  const bool panel = look.style == "panel";
  // In the panel style the rows' text stands on the panel.
  const Color pill = look.bg.with_alpha(pill_alpha(panel ? look.opacity : look.opacity * 0.8f));
  if (panel && !layout.items.empty()) {
    // One panel behind all the rows, drawn first, reaching 4 units above the first row and 4 below
    // the layout's height. With the first row at 40 and a height of 200, it starts at 36, is 168
    // high and ends at 204.
    const float top = layout.items.front().box.y - 4;
    c.fill_round_rect({dx, top, layout.width, layout.height - top + 4}, look.row_radius, pill);
  }
  for (const Item &it : layout.items) {
    // Tests the row's top only, so a row that straddles visible_h is still painted whole. Stopping
    // here instead of skipping relies on the items' order.
    if (it.box.y >= visible_h) break;
    RectF box = it.box;
    box.x += dx;
    // The painter captures this iteration's `it` and `box` by reference, so it may only run during
    // the call and must not be stored.
    c.cached(item_key(it, rows, salt), box, [&] { paint_item(c, it, box, rows, look, m, panel, pill); });
  }
}

namespace {
// Paints one row into `box`, which already includes the sideways shift. In the panel style the
// shared background is there and rows skip their own pill; otherwise each row lays one down before
// its text. Text colours go through readable_on with the colour that lies behind them.
void paint_item(Canvas &c, const Item &it, RectF box, const RowModel &rows, const Look &look,
                const Metrics &m, bool panel, const Color &pill) {
  {
    const float cy = box.y + box.h / 2;
    switch (it.kind) {
      case ItemKind::status:
        if (!panel) c.fill_round_rect(box, look.row_radius, pill);
        c.text(status_text(rows), {box.x + m.pad_x, box.y, box.w - m.pad_x, box.h},
               {look.font_size * 0.85f, 400, readable_on(look.user_color, pill), Align::left});
        break;
      case ItemKind::channel:
        if (!panel) c.fill_round_rect(box, std::min(look.row_radius, box.h / 2), pill);
        c.text(rows.channel,
               {box.x + look.channel_padding_left, box.y, box.w - look.channel_padding_left, box.h},
               {look.channel_font_size, look.channel_font_weight, readable_on(look.channel_color, pill),
                Align::left});
        break;
      case ItemKind::hidden_count: {
        const std::string text = hidden_text(rows);
        if (!panel) c.fill_round_rect(box, look.row_radius, pill);
        c.text(text, {box.x + m.pad_x, box.y, box.w - m.pad_x, box.h},
               {look.font_size * 0.85f, 500, readable_on(look.user_color, pill), Align::left});
        break;
      }
      case ItemKind::move_notice: {
        // Joined: the newcomer's green; left: a hollow grey ring. Told apart by shape as well as colour.
        const MoveLine &line = rows.moves[it.index];
        if (!panel) c.fill_round_rect(box, std::min(look.row_radius, box.h / 2), pill);
        // The centre of the mark. The filled dot of radius 3.5 ends 6.5 units after the padding,
        // and the text starts at 10.
        const float dx = box.x + m.pad_x + 3;
        if (line.joined)
          c.fill_ellipse(dx, cy, 3.5f, 3.5f, JOIN_GREEN);
        else
          c.stroke_ellipse(dx, cy, 3, 3, 1.5f, readable_on(look.user_color, pill));
        c.text(line.text, {box.x + m.pad_x + 10, box.y, std::max(0.f, box.w - m.pad_x - 10), box.h},
               {look.font_size * 0.8f, 500, readable_on(look.user_color, pill), Align::left});
        break;
      }
      case ItemKind::person: {
        const PersonRow &r = rows.local[it.index];
        const bool talking = r.talk != Talk::silent;
        const bool whisper = r.talk == Talk::whisper_shout;
        // A person muted for the local user still shows that he talks, dimmed: he is not heard.
        const Color tc = r.muted ? mix(talk_color(look, r.talk, r.self), look.user_color, 0.55f)
                                 : talk_color(look, r.talk, r.self);
        Color fill = pill;
        if (r.self && look.self_highlight)
          fill = look.bg.with_alpha(pill_alpha(std::min(1.f, look.opacity * 0.95f)));
        Color under = fill;  // what the name stands on
        if (!panel || talking) {
          // In the panel style a talking row gets only a 14 percent tint, so the colour behind the
          // name is that tint laid over the panel; `over` works it out for readable_on. A silent
          // row on the panel draws no background and keeps `fill`.
          under = panel ? over(tc.with_alpha(0.14f), pill) : fill;
          c.fill_round_rect(box, look.row_radius, panel ? tc.with_alpha(0.14f) : fill);
        }
        if (talking) {
          c.stroke_round_rect(box, look.row_radius, r.muted ? 1.5f : 2, tc);
          // Whispering and shouting get a second, inner ring: told apart from talking without colour.
          if (whisper) {
            // Inset by 4 on each side with the corner radius also reduced by 4, so the two rings
            // run parallel. The radius stops at 1: a row radius of 8 gives 4, one of 3 gives 1.
            const RectF inner{box.x + 4, box.y + 4, box.w - 8, box.h - 8};
            c.stroke_round_rect(inner, std::max(1.f, look.row_radius - 4), 1.5f, tc);
          }
        }
        // A newcomer: a green bar down the left edge, not an outline that looks like talking.
        if (r.joined && !talking) c.fill_round_rect({box.x + 1, box.y + 3, 4, box.h - 6}, 2, JOIN_GREEN);
        // The left edge carries one bar at most: the user's own mark gives way to the newcomer's,
        // and both give way to the talking outline.
        if (r.self && look.self_highlight && !talking && !r.joined)
          c.fill_round_rect({box.x + 2, box.y + box.h * 0.25f, 3, box.h * 0.5f}, 1.5f, look.self_color);
        if (r.priority) c.fill_ellipse(box.x + 4, box.y + 5, 2.5f, 2.5f, look.global_color);
        float x = box.x + m.pad_x;
        // A zero avatar size means no avatars, and the name then starts right at the padding.
        if (m.avatar > 0) {
          avatar(c, look, x, cy, m.avatar, r.key, r.initials,
                 talking ? std::optional<Color>(tc) : std::nullopt);
          x += m.avatar + m.avatar_gap;
        }
        const int icons = icon_count(r);
        // Room for the icons on the right: 6 units of space, then width and gap for each, so two
        // icons of 14 with a gap of 4 take 42. icon_count has to agree with the three checks that
        // draw icons below, or the name runs under them.
        const float icons_w = icons ? 6 + icons * (m.icon + m.icon_gap) : 0;
        const std::string db = volume_text(r);
        const float db_size = look.font_size * 0.75f;
        // Includes 6 units of space before the volume text, which is why the text itself starts 6
        // further in and is 6 narrower.
        const float db_w = db.empty() ? 0 : c.text_width(db, db_size, 500) + 6;
        const Color name = talking ? tc : (r.self ? look.self_color : look.user_color);
        // The name gets what the other parts leave. In a box from 0 to 240 with a right padding of
        // 8, 42 for icons, 36 for the volume and the name starting at 36, that is 118. A row too
        // narrow for them gives 0, not a negative width.
        c.text(r.label, {x, box.y, std::max(0.f, box.right() - m.pad_right - icons_w - db_w - x), box.h},
               {look.font_size, look.font_weight, readable_on(name, under), Align::left});
        if (!db.empty())
          c.text(db, {box.right() - m.pad_right - icons_w - db_w + 6, box.y, db_w - 6, box.h},
                 {db_size, 500, readable_on(look.user_color, under), Align::left});
        // Icons are placed from the right edge inwards, and ix moves left only after one is drawn,
        // so an absent icon leaves no hole. The order from the right is local mute, deafened, own
        // mute.
        float ix = box.right() - m.pad_right - m.icon;
        const float iy = cy - m.icon / 2;
        if (r.muted) {
          speaker_off_icon(c, ix, iy, m.icon, LOCAL_MUTE_ORANGE);
          ix -= m.icon + m.icon_gap;
        }
        if (r.self_deaf) {
          headphones_icon(c, ix, iy, m.icon, MUTE_RED, true);
          ix -= m.icon + m.icon_gap;
        }
        if (r.self_mute) mic_icon(c, ix, iy, m.icon, MUTE_RED, true);
        break;
      }
      case ItemKind::global_header: {
        const float hs = std::max(9.f, look.global_font_size * 0.7f);
        if (!panel) c.fill_round_rect(box, std::min(look.row_radius, box.h / 2), pill);
        c.text(global_header_text(), {box.x + m.pad_x, box.y, box.w - m.pad_x, box.h},
               {hs, 600, readable_on(look.global_color.with_alpha(0.85f), pill), Align::left});
        break;
      }
      case ItemKind::global: {
        const GlobalRow &g = rows.global[it.index];
        const bool talking = g.talk != Talk::silent;
        const Color gc = g.talk == Talk::whisper_shout ? look.ws : look.global_color;
        if (!panel) c.fill_round_rect(box, look.row_radius, pill);
        if (talking) {
          c.stroke_round_rect(box, look.row_radius, 1.5f, gc.with_alpha(0.8f));
          if (g.talk == Talk::whisper_shout)
            c.stroke_round_rect({box.x + 4, box.y + 4, box.w - 8, box.h - 8},
                                std::max(1.f, look.row_radius - 4), 1.5f, gc.with_alpha(0.8f));
        }
        float x = box.x + m.pad_x;
        if (look.global_avatars && m.avatar > 0) {
          // A global row hands over its label as the colour key, where a local row uses its own
          // key field.
          avatar(c, look, x, cy, m.avatar, g.label, g.initials,
                 talking ? std::optional<Color>(gc) : std::nullopt);
          x += m.avatar + m.avatar_gap;
        }
        // The name comes first and the channel takes the rest after a gap of 8. With 150
        // available, a name of 100 leaves the channel 42 units; a name of 145 leaves none, and the
        // channel is dropped.
        const float nw = c.text_width(g.label, look.global_font_size, look.global_font_weight);
        const float avail = std::max(0.f, box.right() - m.pad_right - x);
        c.text(g.label, {x, box.y, std::min(nw + 1, avail), box.h},
               {look.global_font_size, look.global_font_weight,
                readable_on(talking ? gc : gc.with_alpha(0.6f), pill), Align::left});
        if (!g.channel.empty() && nw + 8 < avail) {
          c.text(g.channel, {x + nw + 8, box.y, avail - nw - 8, box.h},
                 {look.global_font_size * 0.75f, 400,
                  readable_on(look.global_channel_color.with_alpha(0.75f), pill), Align::left});
        }
        break;
      }
    }
  }
}
}  // namespace

// In the toolbar's own coordinates, with its top-left corner at 0, 0. The enum's value is the
// button's place, so the values must count up from 0 in step with TOOL_BUTTONS; otherwise buttons
// fall outside the bar that paint_toolbar sizes by the array's length.
RectF tool_button_rect(ToolButton b) {
  const float x = 4 + static_cast<int>(b) * (TOOLBAR_BUTTON + 4);
  return {x, (TOOLBAR_H - TOOLBAR_BUTTON) / 2, TOOLBAR_BUTTON, TOOLBAR_BUTTON};
}

void paint_toolbar(Canvas &c, const Look &look, std::optional<ToolButton> hover) {
  // A gap of 4 before the first button and one after each, the same steps as in tool_button_rect.
  const float w = 4 + std::size(TOOL_BUTTONS) * (TOOLBAR_BUTTON + 4);
  c.fill_round_rect({0, 0, w, TOOLBAR_H}, TOOLBAR_H / 2 - 2, look.bg.with_alpha(0.92f));
  c.stroke_round_rect({0.5f, 0.5f, w - 1, TOOLBAR_H - 1}, TOOLBAR_H / 2 - 2, 1, look.accent.with_alpha(0.7f));
  for (ToolButton b : TOOL_BUTTONS) {
    const RectF r = tool_button_rect(b);
    // An empty hover equals no button, so nothing is highlighted then.
    if (hover == b) c.fill_round_rect(r, r.h / 2, look.accent.with_alpha(0.25f));
    tool_icon(c, b, r, b == ToolButton::done ? look.accent : WHITE.with_alpha(0.9f));
  }
}

// The text plus 8 units of padding on either side. Text, size and weight must match those in
// paint_edit_hint, which takes its box from here.
float edit_hint_width(const TextMeasure &m) {
  return m.text_width(tr("overlay.edit_hint"), 11, 600) + 16;
}

void paint_edit_hint(Canvas &c, float x) {
  const RectF r{x, 4, edit_hint_width(c), TOOLBAR_H - 8};
  c.fill_round_rect(r, r.h / 2, EDIT_AMBER);
  c.text(tr("overlay.edit_hint"), {r.x + 8, r.y, r.w - 16, r.h},
         {11, 600, Color{0.12f, 0.08f, 0, 1}, Align::left});
}

void paint_edit_tint(Canvas &c, const RectF &rows) {
  c.fill_round_rect(rows, 6, EDIT_AMBER.with_alpha(0.16f));
}

void paint_edit_frame(Canvas &c, const RectF &rows) {
  c.stroke_round_rect({rows.x + 1, rows.y + 1, rows.w - 2, rows.h - 2}, 6, 2, EDIT_AMBER);
}

// The whole square of a button counts, including the corners outside its round highlight; the gaps
// between buttons give nothing.
std::optional<ToolButton> tool_button_at(float x, float y) {
  for (ToolButton b : TOOL_BUTTONS) {
    if (tool_button_rect(b).contains(x, y)) return b;
  }
  return std::nullopt;
}

namespace {
// The card's parts sit at fixed offsets from its corner: mute and reset at 40 to 66, the slider's
// track at 84 to 90, priority at 112 to 138, nickname at 146 to 172. The card's box must be high
// enough for these. It must also be at least 240 wide, or the decibel text, which ends at 170,
// runs into the reset button at width - 70.
RectF card_mute_rect(const RectF &a) {
  return {a.x + 12, a.y + 40, 92, 26};
}
RectF card_reset_rect(const RectF &a) {
  return {a.right() - 70, a.y + 40, 58, 26};
}
RectF card_priority_rect(const RectF &a) {
  return {a.x + 12, a.y + 112, a.w - 24, 26};
}
RectF card_nickname_rect(const RectF &a) {
  return {a.x + 12, a.y + 146, a.w - 24, 26};
}
RectF card_close_rect(const RectF &a) {
  return {a.right() - 28, a.y + 8, 20, 20};
}
// Maps DB_MIN to the track's left end and DB_MAX to its right end, the reverse of card_db_at. It
// does not limit db, so callers clamp it first to keep the knob on the track.
float knob_x(const RectF &track, int db) {
  return track.x + track.w * static_cast<float>(db - DB_MIN) / (DB_MAX - DB_MIN);
}
constexpr float KNOB_R = 8;
}  // namespace

RectF card_slider_track(const RectF &a) {
  return {a.x + 16, a.y + 84, a.w - 32, 6};
}

int card_db_at(const RectF &a, float x) {
  const RectF t = card_slider_track(a);
  // Limits the fraction before scaling, so a drag past either end holds the minimum or maximum;
  // between them the value is rounded to the nearest whole decibel.
  const float f = std::clamp((x - t.x) / t.w, 0.f, 1.f);
  return static_cast<int>(std::lround(DB_MIN + f * (DB_MAX - DB_MIN)));
}

// A press within 9 units of the knob's centre takes hold of it: the value stays and the flag is
// true. Elsewhere the value moves one DB_PAGE_STEP towards the pointer but never past it: with a
// step of 6, a press at 4 takes 0 to 4, one at 20 takes it to 6. A press that rounds to the
// current value changes nothing.
SliderPress card_slider_press(const RectF &a, int db, float x) {
  const RectF t = card_slider_track(a);
  db = std::clamp(db, DB_MIN, DB_MAX);
  if (std::abs(x - knob_x(t, db)) <= KNOB_R + 1) return {db, true};
  const int target = card_db_at(a, x);
  if (target > db) return {std::min(db + DB_PAGE_STEP, target), false};
  if (target < db) return {std::max(db - DB_PAGE_STEP, target), false};
  return {db, false};
}

// The order matters: title, close cross, priority and nickname are drawn before the early returns,
// because the user's own card and a card without plugin support show them too. The volume controls
// come last.
void paint_card(Canvas &c, const RectF &a, const CardState &card, const Look &look) {
  c.fill_round_rect(a, 12, look.bg.with_alpha(0.97f));
  c.stroke_round_rect(a, 12, 1, look.accent.with_alpha(0.6f));
  c.text(card.title, {a.x + 12, a.y + 8, a.w - 44, 24}, {15, 600, WHITE, Align::left});
  const RectF x = card_close_rect(a);
  c.line(x.x + 5, x.y + 5, x.right() - 5, x.bottom() - 5, 2, WHITE.with_alpha(0.7f));
  c.line(x.right() - 5, x.y + 5, x.x + 5, x.bottom() - 5, 2, WHITE.with_alpha(0.7f));
  // Priority and nickname are the overlay's own; they work without the plugin's local audio.
  const RectF pr = card_priority_rect(a);
  c.fill_round_rect(pr, 13, card.priority ? look.global_color.with_alpha(0.3f) : WHITE.with_alpha(0.08f));
  c.text(tr(card.priority ? "card.priority_on" : "card.priority_off"), pr, {13, 500, WHITE, Align::center});
  const RectF nk = card_nickname_rect(a);
  c.fill_round_rect(nk, 13, WHITE.with_alpha(0.08f));
  c.text(card.nickname.empty() ? tr("card.set_nickname") : tr("card.nickname", {{"nickname", card.nickname}}),
         nk, {13, 500, WHITE, Align::center});
  if (card.self) return;  // Mumble mutes and turns down others only
  if (!card.pushed_by.empty())
    c.text(card.pushed_by, {a.x + 12, a.y + 28, a.w - 24, 14}, {11, 500, MUTE_RED, Align::left});
  // The message fills 36 to 106 below the card's top, the place of the mute, reset and slider
  // controls, and ends above the priority button at 112.
  if (!card.capable) {
    c.text(tr("card.update_plugin"), {a.x + 12, a.y + 36, a.w - 24, 70},
           {13, 400, look.user_color, Align::left, true});
    return;
  }
  const RectF mute = card_mute_rect(a);
  c.fill_round_rect(mute, 13, card.mute ? MUTE_RED : WHITE.with_alpha(0.12f));
  c.text(tr(card.mute ? "card.unmute" : "card.mute"), mute, {13, 600, WHITE, Align::center});
  const RectF reset = card_reset_rect(a);
  c.fill_round_rect(reset, 13, WHITE.with_alpha(0.12f));
  c.text(tr("card.reset"), reset, {13, 500, WHITE, Align::center});
  std::string db = card.db > 0 ? "+" : "";
  db += std::to_string(card.db);
  c.text(tr("card.db", {{"db", db}}), {a.x + 110, a.y + 40, 60, 26}, {13, 500, look.accent, Align::center});
  const RectF t = card_slider_track(a);
  c.fill_round_rect(t, 3, WHITE.with_alpha(0.18f));
  // Clamped for the knob only; the text above shows card.db as it is.
  const float knob = knob_x(t, std::clamp(card.db, DB_MIN, DB_MAX));
  const float mid = t.x + t.w / 2;
  // The coloured part runs from the track's middle to the knob, whichever side it is on. In a card
  // 240 wide at x = 0 the middle is 120, so a knob at 172 fills 120 to 172 and one at 68 fills 68
  // to 120. The middle means 0 dB only while DB_MIN and DB_MAX are equally far from zero.
  c.fill_round_rect({std::min(mid, knob), t.y, std::abs(knob - mid), t.h}, 3, look.accent);
  c.fill_ellipse(knob, t.y + t.h / 2, KNOB_R, KNOB_R, WHITE);
}

// Goes by geometry alone and is not told the card's state, so it also reports mute, reset or
// slider where paint_card returned before drawing them. The caller has to check that the part
// applies.
CardPart card_part_at(const RectF &a, float x, float y) {
  if (!a.contains(x, y)) return CardPart::none;
  if (card_close_rect(a).contains(x, y)) return CardPart::close;
  if (card_mute_rect(a).contains(x, y)) return CardPart::mute;
  if (card_reset_rect(a).contains(x, y)) return CardPart::reset;
  if (card_priority_rect(a).contains(x, y)) return CardPart::priority;
  if (card_nickname_rect(a).contains(x, y)) return CardPart::nickname;
  const RectF t = card_slider_track(a);
  // The thin track gets a larger target: 8 units sideways and 12 above and below, so 72 to 102
  // from the card's top. That stays clear of the mute button ending at 66 and the priority button
  // starting at 112.
  if (x >= t.x - 8 && x <= t.right() + 8 && y >= t.y - 12 && y <= t.bottom() + 12) return CardPart::slider;
  return CardPart::none;
}

namespace {
constexpr float NOTICE_TEXT = 13, NOTICE_LINE = 17;
constexpr int NOTICE_WEIGHT = 500;

// Lines of `text` broken at spaces as the canvas wraps it (a word longer than the line counts as one).
int wrapped_lines(const TextMeasure &m, std::string_view text, float size, int weight, float width) {
  // Starts at 1, so an empty text still takes a line. Words are added while they fit; the one that
  // would overflow starts the next line. The check for an empty line lets an overlong word stand
  // alone instead of adding a blank line before it.
  int lines = 1;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    std::string next = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (!line.empty() && m.text_width(next, size, weight) > width) {
      ++lines;
      next = std::string(word);
    }
    line = std::move(next);
    at = end + 1;
  }
  return lines;
}
}  // namespace

// Measures with the text width that paint_notice uses, the box less 20. One line needs 17 + 9 =
// 26, so the notice is 40 high, or 74 with a button; two lines need 43, giving 57 or 91.
float notice_height(const Notice &n, const TextMeasure &m, float width) {
  const int lines = wrapped_lines(m, n.text, NOTICE_TEXT, NOTICE_WEIGHT, width - 20);
  const float text_h = std::max(26.f, lines * NOTICE_LINE + 9);
  return 14 + text_h + (n.button.empty() ? 0 : 34);
}

// Measured from the bottom, so it stays 10 units above the lower edge however many lines the text
// has.
RectF notice_button_rect(const RectF &a) {
  return {a.x + 10, a.bottom() - 36, a.w - 20, 26};
}

void paint_notice(Canvas &c, const RectF &a, const Notice &n, const Look &look) {
  c.fill_round_rect(a, 10, look.bg.with_alpha(0.95f));
  c.fill_round_rect({a.x, a.y + 6, 4, a.h - 12}, 2, look.global_color);
  // Undoes the sum in notice_height, so `a` should have the height given there for the same notice
  // and width. At 91 with a button the text gets 43 again and ends at 49, above the button's top
  // at 55.
  const float text_h = a.h - 14 - (n.button.empty() ? 0 : 34);
  c.text(n.text, {a.x + 12, a.y + 6, a.w - 20, text_h},
         {NOTICE_TEXT, NOTICE_WEIGHT, WHITE, Align::left, true});
  if (!n.button.empty()) {
    const RectF b = notice_button_rect(a);
    c.fill_round_rect(b, 13, look.accent.with_alpha(0.25f));
    c.text(n.button, b, {13, 600, WHITE, Align::center});
  }
}

}  // namespace veskar::overlay::ui
