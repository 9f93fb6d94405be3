/*
 * Computes, paints and hit-tests the music panel in its compact and full forms. with_settings and
 * with_session each fill their own part of a MusicPanel, music_box gives it a rectangle, and boxes
 * splits that rectangle into parts for painting and for finding the part under a point.
 * press_music turns such a part into settings to write, an ask, or the start of a slide or drag.
 * It changes no state itself, so a press shows only once the caller has applied the result.
 */
#include "ui/core/music_panel.h"

#include <algorithm>
#include <cmath>

#include "core/i18n/tr.h"
#include "core/music/music_volume.h"
#include "ui/core/paint.h"

namespace veskar::overlay::ui {
namespace {

const Color WHITE{1, 1, 1, 1};
constexpr float HEADER_H = 34;  // full form: icon, "Music", the form and lock buttons
constexpr float VOLUME_Y = 100, NEXT_Y = 134, NEXT_LABEL_H = 18, NEXT_LINE_H = 20, BOTTOM_PAD = 8;
constexpr float UNLINKED_H = 100;
constexpr float KNOB_R = 7;

// Where everything of one panel goes; a part the panel does not show has an empty box. Painting and hit
// tests both read it, so what is drawn is what answers a click.
struct Boxes {
  // Each box starts out empty, and boxes() fills in only those that the form, the link and the
  // track call for.
  RectF icon, heading, title, artist, time, bar, skip, mute, track, value, link, text, compact, lock;
};

bool has(const RectF &r) {
  return r.w > 0 && r.h > 0;
}

// The edit flag matters because the lock button exists only in edit mode; in the compact form it
// also pushes the parts to its left over by 26.
Boxes boxes(const RectF &a, const MusicPanel &p, bool edit) {
  Boxes b;
  const bool playing = p.linked && p.now;
  if (p.compact) {
    b.icon = {a.x + 8, a.y + 8, 20, 20};
    b.compact = {a.right() - 28, a.y + 7, 22, 22};
    // In the compact form r is the right edge of the space still free. Parts are placed from right
    // to left, and the text gets what remains.
    float r = a.right() - 32;
    if (edit) {
      b.lock = {r - 24, a.y + 7, 22, 22};
      r -= 26;
    }
    if (!p.linked) {
      b.link = {r - 104, a.y + 6, 100, 24};
      b.text = {a.x + 34, a.y, std::max(0.f, b.link.x - a.x - 38), a.h};
      return b;
    }
    b.track = {r - 84, a.y + 16, 80, 4};
    b.mute = {b.track.x - 30, a.y + 6, 24, 24};
    r = b.mute.x - 4;
    if (playing && p.can_skip) {
      b.skip = {r - 24, a.y + 6, 24, 24};
      r = b.skip.x - 4;
    }
    if (playing) {
      b.time = {r - 52, a.y, 52, a.h};
      r = b.time.x - 4;
    }
    // Outside edit mode, with a track that can be skipped, the slider starts 116 before the right
    // edge, mute 146, skip 174 and time 230, so the title ends at 234. On a narrow panel its width
    // stops at 0 instead of going negative.
    b.title = {a.x + 34, a.y, std::max(0.f, r - a.x - 34), a.h};
    return b;
  }
  b.icon = {a.x + 8, a.y + 6, 24, 24};
  b.heading = {a.x + 38, a.y + 6, a.w - 100, 24};
  b.compact = {a.right() - 30, a.y + 7, 22, 22};
  if (edit) b.lock = {a.right() - 56, a.y + 7, 22, 22};
  if (!p.linked) {
    b.text = {a.x + 12, a.y + HEADER_H + 2, a.w - 24, 22};
    b.link = {a.x + 12, a.y + HEADER_H + 30, a.w - 24, 26};
    return b;
  }
  if (playing) {
    // With a skip button the title ends 44 before the right edge, which leaves 4 between it and
    // the button at 40; without one it keeps the margin of 12 on both sides.
    b.title = {a.x + 12, a.y + HEADER_H, a.w - (p.can_skip ? 56 : 24), 20};
    b.artist = {a.x + 12, a.y + HEADER_H + 20, b.title.w, 18};
    if (p.can_skip) b.skip = {a.right() - 40, a.y + HEADER_H + 4, 28, 28};
    b.time = {a.x + 12, a.y + 76, 60, 18};
    b.bar = {a.x + 76, a.y + 83, a.w - 88, 4};
  } else {
    b.text = {a.x + 12, a.y + HEADER_H, a.w - 24, 40};
  }
  b.mute = {a.x + 12, a.y + VOLUME_Y, 26, 26};
  // Starts after the mute button and ends 44 before the right edge, 4 short of the number at its
  // right.
  b.track = {a.x + 48, a.y + VOLUME_Y + 11, a.w - 48 - 44, 4};
  b.value = {a.right() - 40, a.y + VOLUME_Y, 28, 26};
  return b;
}

// Built by appending: a literal joined to a temporary string trips a false warning of GCC 12 (MinGW).
std::string clock_text(std::int64_t s) {
  // A position past the end of the track makes the remaining time negative; it is shown as 0:00.
  s = std::max<std::int64_t>(0, s);
  std::string out;
  auto two = [&out](std::int64_t v) {
    out += ':';
    if (v < 10) out += '0';
    out += std::to_string(v);
  };
  // Hours appear only when there are any, and the parts after the first get two digits: 65 gives
  // "1:05" and 3725 gives "1:02:05".
  if (s >= 3600) {
    out = std::to_string(s / 3600);
    two(s / 60 % 60);
  } else {
    out = std::to_string(s / 60);
  }
  two(s % 60);
  return out;
}

std::string track_text(const MusicTrackLine &t) {
  return t.artist.empty() ? t.title : t.title + " \u2014 " + t.artist;
}

void note_icon(Canvas &c, const RectF &r, const Color &col) {
  // All strokes are fractions of the box's width, so the icon scales with its box.
  const float s = r.w, x = r.x, y = r.y;
  c.fill_ellipse(x + s * 0.3f, y + s * 0.78f, s * 0.2f, s * 0.16f, col);
  c.line(x + s * 0.48f, y + s * 0.78f, x + s * 0.48f, y + s * 0.08f, s * 0.1f, col);
  c.line(x + s * 0.48f, y + s * 0.1f, x + s * 0.85f, y + s * 0.3f, s * 0.1f, col);
}

void skip_icon(Canvas &c, const RectF &r, const Color &col) {
  // The icon takes half of the button's width and is centred in it; the other icons in buttons do
  // the same with their own share.
  const float s = r.w * 0.5f, x = r.x + (r.w - s) / 2, y = r.y + (r.h - s) / 2;
  // Two arrow heads and a bar: "next".
  for (float dx : {0.f, s * 0.4f}) {
    c.line(x + dx, y, x + dx + s * 0.4f, y + s / 2, s * 0.14f, col);
    c.line(x + dx + s * 0.4f, y + s / 2, x + dx, y + s, s * 0.14f, col);
  }
  c.line(x + s * 0.95f, y, x + s * 0.95f, y + s, s * 0.14f, col);
}

void speaker_icon(Canvas &c, const RectF &r, const Color &col, bool muted, int volume) {
  const float s = r.w * 0.62f, x = r.x + (r.w - s) / 2, y = r.y + (r.h - s) / 2;
  c.fill_round_rect({x, y + s * 0.34f, s * 0.22f, s * 0.32f}, 1, col);
  c.line(x + s * 0.22f, y + s * 0.36f, x + s * 0.46f, y + s * 0.12f, s * 0.1f, col);
  c.line(x + s * 0.22f, y + s * 0.64f, x + s * 0.46f, y + s * 0.88f, s * 0.1f, col);
  c.line(x + s * 0.46f, y + s * 0.12f, x + s * 0.46f, y + s * 0.88f, s * 0.1f, col);
  if (muted) {
    c.line(x + s * 0.62f, y + s * 0.34f, x + s * 0.94f, y + s * 0.66f, s * 0.1f, col);
    c.line(x + s * 0.94f, y + s * 0.34f, x + s * 0.62f, y + s * 0.66f, s * 0.1f, col);
  } else {
    c.line(x + s * 0.62f, y + s * 0.38f, x + s * 0.62f, y + s * 0.62f, s * 0.1f, col);
    // The second sound wave appears only above 50, so the icon shows roughly how loud the volume
    // is.
    if (volume > 50) c.line(x + s * 0.82f, y + s * 0.26f, x + s * 0.82f, y + s * 0.74f, s * 0.1f, col);
  }
}

void lock_icon(Canvas &c, const RectF &r, const Color &col, bool locked) {
  const float s = r.w * 0.56f, x = r.x + (r.w - s) / 2, y = r.y + (r.h - s) / 2;
  c.fill_round_rect({x, y + s * 0.45f, s, s * 0.55f}, 2, col);
  const float lx = x + s * 0.22f, rx = x + s * 0.78f;
  c.line(lx, y + s * 0.45f, lx, y + s * 0.2f, s * 0.12f, col);
  c.line(lx, y + s * 0.2f, rx, y + s * 0.2f, s * 0.12f, col);
  // Open: the shackle's right leg lifted off the body.
  c.line(rx, y + s * 0.2f, rx, locked ? y + s * 0.45f : y + s * 0.3f, s * 0.12f, col);
}

// The form button: a bar (go compact) or a frame (go full).
void form_icon(Canvas &c, const RectF &r, const Color &col, bool compact) {
  if (compact)
    c.stroke_round_rect({r.x + 5, r.y + 5, r.w - 10, r.h - 10}, 2, 1.6f, col);
  else
    c.line(r.x + 6, r.y + r.h / 2, r.right() - 6, r.y + r.h / 2, 2, col);
}

float knob_x(const RectF &track, int volume) {
  // The volume is clamped first, so a value outside the range cannot put the knob off the track.
  // Multiplying by the float width before dividing keeps the fraction.
  return track.x + track.w * std::clamp(volume, 0, music::VOLUME_MAX) / music::VOLUME_MAX;
}

void paint_slider(Canvas &c, const RectF &t, int volume, const Look &look) {
  c.fill_round_rect(t, t.h / 2, WHITE.with_alpha(0.18f));
  const float k = knob_x(t, volume);
  c.fill_round_rect({t.x, t.y, k - t.x, t.h}, t.h / 2, look.accent);
  // Drawn last, so that the knob covers the end of the filled part.
  c.fill_ellipse(k, t.y + t.h / 2, KNOB_R, KNOB_R, WHITE);
}

}  // namespace

// Leaves the session's fields as they are, just as with_session leaves these, so either can be
// refreshed without the other.
MusicPanel with_settings(MusicPanel p, const Settings &s) {
  p.volume = s.radio_volume;
  p.before_mute = s.radio_volume_before_mute;
  p.remaining = s.radio_time_mode == "remaining";
  p.compact = s.radio_compact;
  p.compact_width = s.radio_compact_width;
  p.locked = s.radio_panel_locked;
  p.x = s.radio_panel_x;
  p.y = s.radio_panel_y;
  return p;
}

MusicPanel with_session(MusicPanel p, const music::MusicView &v, bool linked) {
  auto line = [](const music::MusicTrack &t) { return MusicTrackLine{t.title, t.artist, t.duration_ms}; };
  p.linked = linked;
  // The panel passed in may still hold an earlier track and queue; both are emptied, so that
  // nothing stale stays when the session has none.
  p.now.reset();
  if (v.now) p.now = line(*v.now);
  // Whole seconds, rounded down: 61999 ms counts as 61.
  p.elapsed_s = static_cast<int>(v.position_ms / 1000);
  p.paused = v.paused;
  p.next.clear();
  for (const music::MusicTrack &t : v.next) p.next.push_back(line(t));
  p.can_skip = v.can_skip;
  return p;
}

float music_width(const MusicPanel &p) {
  if (!p.compact) return MUSIC_W;
  // The width from the settings is used only within the compact form's limits; the full form has a
  // fixed one.
  return std::clamp(static_cast<float>(p.compact_width), MUSIC_COMPACT_MIN_W, MUSIC_COMPACT_MAX_W);
}

float music_height(const MusicPanel &p) {
  if (p.compact) return MUSIC_COMPACT_H;
  if (!p.linked) return UNLINKED_H;
  float h = NEXT_Y;
  // Only the listed tracks add height, however long the queue is. An empty queue gives 134 + 8 =
  // 142, and one upcoming track 134 + 18 + 20 + 8 = 180.
  if (!p.next.empty()) h += NEXT_LABEL_H + std::min(p.next.size(), MUSIC_NEXT_SHOWN) * NEXT_LINE_H;
  return h + BOTTOM_PAD;
}

std::string music_time_text(const MusicPanel &p) {
  if (!p.now) return {};
  const std::int64_t length_s = p.now->duration_ms / 1000;
  // A track without a known length has no remaining time, so the elapsed time is shown even in
  // that mode. With 200000 ms and 65 s elapsed the text is "-2:15".
  if (p.remaining && length_s > 0) {
    std::string t = "-";
    t += clock_text(length_s - p.elapsed_s);
    return t;
  }
  return clock_text(p.elapsed_s);
}

void paint_music(Canvas &c, const RectF &a, const MusicPanel &p, const Look &look, bool edit) {
  const Boxes b = boxes(a, p, edit);
  // Half the height as radius makes the compact form a pill. The background goes first, since
  // everything after it is painted on top.
  c.fill_round_rect(a, p.compact ? a.h / 2 : 12, look.bg.with_alpha(0.95f));
  c.stroke_round_rect(a, p.compact ? a.h / 2 : 12, 1, look.accent.with_alpha(0.5f));
  note_icon(c, b.icon, look.accent);
  if (has(b.heading)) c.text(i18n::tr("music.title"), b.heading, {15, 600, WHITE, Align::left});
  form_icon(c, b.compact, WHITE.with_alpha(0.7f), p.compact);
  if (has(b.lock)) lock_icon(c, b.lock, p.locked ? WHITE.with_alpha(0.7f) : look.accent, p.locked);
  if (!p.linked) {
    c.text(i18n::tr(p.compact ? "music.unlinked_short" : "music.unlinked"), b.text,
           {13, 400, look.user_color, Align::left});
    c.fill_round_rect(b.link, b.link.h / 2, look.accent.with_alpha(0.25f));
    c.text(i18n::tr("music.link"), b.link, {13, 600, WHITE, Align::center});
    // An unlinked panel has no volume controls and no queue, so their boxes are empty and nothing
    // further is painted.
    return;
  }
  if (p.now) {
    if (p.compact) {
      c.text(track_text(*p.now), b.title, {13, 500, WHITE, Align::left});
    } else {
      c.text(p.now->title, b.title, {14, 600, WHITE, Align::left});
      if (!p.now->artist.empty()) c.text(p.now->artist, b.artist, {12, 400, look.user_color, Align::left});
    }
    std::string time = p.paused ? "\u275a\u275a " : "";
    time += music_time_text(p);
    c.text(time, b.time, {12, 500, look.accent, p.compact ? Align::right : Align::left});
    if (has(b.bar)) {
      c.fill_round_rect(b.bar, 2, WHITE.with_alpha(0.15f));
      // Without a length only the empty bar is drawn, which also avoids dividing by zero.
      if (p.now->duration_ms > 0) {
        // The float factor keeps the division from truncating: 50 s of 200000 ms gives 0.25. The
        // clamp holds the bar at full when the position runs past the length.
        const float f = std::clamp(p.elapsed_s * 1000.f / p.now->duration_ms, 0.f, 1.f);
        c.fill_round_rect({b.bar.x, b.bar.y, b.bar.w * f, b.bar.h}, 2, look.accent.with_alpha(0.8f));
      }
    }
    if (has(b.skip)) {
      c.fill_round_rect(b.skip, b.skip.h / 2, WHITE.with_alpha(0.12f));
      skip_icon(c, b.skip, WHITE);
    }
  } else {
    c.text(i18n::tr("music.idle"), p.compact ? b.title : b.text, {13, 400, look.user_color, Align::left});
  }
  // Volume 0 counts as muted, however it was reached; there is no separate mute flag in the panel.
  c.fill_round_rect(b.mute, b.mute.h / 2, p.volume == 0 ? MUTE_RED : WHITE.with_alpha(0.12f));
  speaker_icon(c, b.mute, WHITE, p.volume == 0, p.volume);
  paint_slider(c, b.track, p.volume, look);
  if (has(b.value)) c.text(std::to_string(p.volume), b.value, {12, 500, WHITE, Align::right});
  if (p.compact || p.next.empty()) return;
  float y = a.y + NEXT_Y;
  // The label counts the whole queue when it is longer than the list below, so the tracks left out
  // are still accounted for.
  const std::string label = p.next.size() > MUSIC_NEXT_SHOWN
                                ? i18n::tr("music.next_count", {{"count", std::to_string(p.next.size())}})
                                : i18n::tr("music.next");
  c.text(label, {a.x + 12, y, a.w - 24, NEXT_LABEL_H}, {11, 600, look.user_color, Align::left});
  y += NEXT_LABEL_H;
  for (std::size_t i = 0; i < std::min(p.next.size(), MUSIC_NEXT_SHOWN); ++i, y += NEXT_LINE_H)
    c.text(track_text(p.next[i]), {a.x + 12, y, a.w - 24, NEXT_LINE_H}, {12, 400, WHITE, Align::left});
}

MusicPart music_part_at(const RectF &a, const MusicPanel &p, bool edit, float x, float y) {
  if (!a.contains(x, y)) return MusicPart::none;
  const Boxes b = boxes(a, p, edit);
  // The buttons are tested before the slider's widened area and the body, which takes whatever is
  // left inside the panel.
  if (b.compact.contains(x, y)) return MusicPart::compact;
  if (b.lock.contains(x, y)) return MusicPart::lock;
  if (b.link.contains(x, y)) return MusicPart::link;
  if (b.skip.contains(x, y)) return MusicPart::skip;
  if (b.mute.contains(x, y)) return MusicPart::mute;
  if (b.time.contains(x, y)) return MusicPart::time;
  // The slider takes a press a little around its thin track, as far as the knob reaches.
  const RectF &t = b.track;
  // The check for an empty box is needed because the margins would give even a slider of no size
  // an area that answers.
  if (has(t) && x >= t.x - KNOB_R && x <= t.right() + KNOB_R && y >= t.y - 10 && y <= t.bottom() + 10)
    return MusicPart::slider;
  return MusicPart::body;
}

int music_volume_at(const RectF &a, const MusicPanel &p, float x) {
  const RectF t = boxes(a, p, false).track;
  // An unlinked panel has no track to measure against, and dividing by its zero width would be
  // meaningless; the volume stays as it is.
  if (!has(t)) return p.volume;
  // A pointer dragged past either end holds the volume at 0 or at the maximum, so a slide may
  // leave the track.
  const float f = std::clamp((x - t.x) / t.w, 0.f, 1.f);
  return static_cast<int>(std::lround(f * music::VOLUME_MAX));
}

MusicPress press_music(const RectF &a, const MusicPanel &p, bool edit, MusicPart part, float x) {
  MusicPress r;
  switch (part) {
    case MusicPart::time:
      r.settings["radio_time_mode"] = p.remaining ? "elapsed" : "remaining";
      break;
    case MusicPart::mute: {
      // Works on a copy of the two values. Both are written together, since the level kept in
      // before_mute belongs to the volume set by the same toggle.
      music::MusicVolume v{p.volume, p.before_mute};
      v.toggle_mute();
      r.settings["radio_volume"] = v.volume;
      r.settings["radio_volume_before_mute"] = v.before_mute;
      break;
    }
    case MusicPart::slider: {
      const int level = music_volume_at(a, p, x);
      if (level != p.volume) r.settings["radio_volume"] = level;
      // The slide begins even when the press leaves the level unchanged, so that the following
      // moves count.
      r.slide = true;
      break;
    }
    case MusicPart::compact:
      r.settings["radio_compact"] = !p.compact;
      break;
    case MusicPart::lock:
      if (edit) r.settings["radio_panel_locked"] = !p.locked;
      break;
    case MusicPart::skip:
      // Checked again here and not left to the button's presence alone: without a current track or
      // permission the press asks for nothing.
      if (p.can_skip && p.now) r.ask = MusicPress::Ask::skip;
      break;
    case MusicPart::link:
      if (!p.linked) r.ask = MusicPress::Ask::link;
      break;
    case MusicPart::body:
      // The body moves the panel only in edit mode and while unlocked; otherwise the result stays
      // empty.
      r.drag = edit && !p.locked;
      break;
    case MusicPart::none:
      break;
  }
  return r;
}

RectF music_box(const MusicPanel &p, float stacked_y, float top, float room_left, float room_right,
                float room_below) {
  const float w = music_width(p), h = music_height(p);
  // Never past the screen's right edge while the left one allows; a panel wider than the screen keeps
  // its left edge on it.
  auto across = [&](float x) { return std::max(-room_left, std::min(x, room_right - w)); };
  // Both coordinates are needed; with either one missing the panel takes its stacked place in the
  // list.
  if (!p.x || !p.y) return {across(0), stacked_y, w, h};
  // Dragged somewhere: it stays there, but never past the bottom or above the list's top.
  const float y = std::clamp(top + static_cast<float>(*p.y), top, std::max(top, room_below - h));
  return {across(static_cast<float>(*p.x)), y, w, h};
}

}  // namespace veskar::overlay::ui
