/*
 * Fills, paints and hit-tests the talk-time card, and turns clicks into changes of its state. The
 * painter and the hit test take their rectangles from the same small helpers, so tabs and buttons
 * answer where they are drawn. A click changes just the card's selection or its armed reset; the
 * figures stay as they were until the caller runs fill_stats on a refill answer.
 */
#include "ui/core/stats_card.h"

#include <algorithm>

#include "core/i18n/tr.h"

namespace veskar::overlay::ui {
namespace {

using i18n::tr;

const Color WHITE{1, 1, 1, 1};
// The bands stack from the top, so the rows begin at 36 + 30 + 28 = 94 below the card's edge.
constexpr float TITLE_H = 36, TABS_H = 30, CHANNEL_H = 28, ROW_H = 22, FOOT_H = 40;

RectF tab_rect(const RectF &a, int i) {
  // For a card 240 wide, w is (240 - 24) / 3 = 72: tabs start at 12, 84 and 156 and are 68 wide,
  // leaving a gap of 4.
  const float w = (a.w - 24) / 3;
  return {a.x + 12 + i * w, a.y + TITLE_H, w - 4, 24};
}
RectF channel_line(const RectF &a) {
  return {a.x + 12, a.y + TITLE_H + TABS_H, a.w - 24, 24};
}
RectF reset_rect(const RectF &a) {
  return {a.x + 12, a.bottom() - FOOT_H + 8, a.w - 24, 26};
}
RectF close_rect(const RectF &a) {
  return {a.right() - 28, a.y + 8, 20, 20};
}
std::size_t rows_shown(const StatsCard &card) {
  // At least one row even for an empty ranking, which leaves room for the "stats.empty" line.
  return std::max<std::size_t>(1, std::min(card.ranking.size(), STATS_ROWS));
}

}  // namespace

void fill_stats(StatsCard &card, const TalkStats &stats) {
  auto lines = [](const std::vector<std::pair<std::string, TalkStats::Seconds>> &in) {
    std::vector<StatsLine> out;
    for (const auto &[name, secs] : in)
      out.push_back({name.empty() ? no_channel_text() : name, TalkStats::clock(secs), secs});
    return out;
  };
  // The channels come first: the selection is checked against them before the ranking is fetched
  // for it.
  card.channels = lines(stats.channels(card.period));
  // The match is by displayed name, so a selected nameless channel is dropped too once the
  // language has changed its text.
  if (card.channel && std::none_of(card.channels.begin(), card.channels.end(),
                                   [&](const StatsLine &l) { return l.name == *card.channel; }))
    card.channel.reset();
  std::optional<std::string> channel = card.channel;
  if (channel && *channel == no_channel_text()) channel = "";
  card.ranking = lines(stats.ranking(card.period, channel));
}

std::string no_channel_text() {
  return tr("stats.no_channel");
}

float stats_height(const StatsCard &card) {
  // One row gives 36 + 30 + 28 + 22 + 6 + 40 = 162, ten give 360. The painter starts its rows from
  // the same constants, so a changed band must be changed in both.
  return TITLE_H + TABS_H + CHANNEL_H + rows_shown(card) * ROW_H + 6 + FOOT_H;
}

std::optional<std::string> step_channel(const StatsCard &card, int step) {
  // Positions: 0 is "all channels", 1..n the channels in the card's order.
  const int n = static_cast<int>(card.channels.size());
  // Stays 0 when the shown channel is not in the list, so stepping then starts from "all
  // channels".
  int pos = 0;
  if (card.channel) {
    for (int i = 0; i < n; ++i)
      if (card.channels[i].name == *card.channel) pos = i + 1;
  }
  // The remainder of a negative number is negative in C++, hence the second round. With n = 3,
  // step -1 from 0 gives (-1 + 4) % 4 = 3, the last channel; with no channels the divisor is 1 and
  // the result 0.
  pos = ((pos + step) % (n + 1) + (n + 1)) % (n + 1);
  if (pos == 0) return std::nullopt;
  return card.channels[pos - 1].name;
}

StatsAction click_stats(StatsCard &card, StatsPart part, std::int64_t now_ms) {
  switch (part) {
    case StatsPart::today:
    case StatsPart::week:
    case StatsPart::all:
      // Rests on Period numbering today, week and all from 0 in the order StatsPart lists them:
      // week is 2 - 1 = 1.
      card.period = static_cast<Period>(static_cast<int>(part) - static_cast<int>(StatsPart::today));
      card.reset_armed = false;
      return StatsAction::refill;
    case StatsPart::channel_prev:
    case StatsPart::channel_next:
      // Unlike a tab, an arrow leaves an armed reset armed; the question on the button names the
      // period alone.
      card.channel = step_channel(card, part == StatsPart::channel_next ? 1 : -1);
      return StatsAction::refill;
    case StatsPart::reset:
      // Expiry runs first, so a late second click arms again instead of resetting. Armed at 1000,
      // a click at 4000 still confirms and one at 4001 does not.
      expire_reset(card, now_ms);
      if (card.reset_armed) {
        card.reset_armed = false;
        return StatsAction::reset;
      }
      card.reset_armed = true;
      card.armed_at_ms = now_ms;
      return StatsAction::refill;
    case StatsPart::close:
      return StatsAction::close;
    case StatsPart::none:
      break;
  }
  return StatsAction::none;
}

bool expire_reset(StatsCard &card, std::int64_t now_ms) {
  if (!card.reset_armed || now_ms - card.armed_at_ms <= STATS_RESET_ARM_MS) return false;
  card.reset_armed = false;
  return true;
}

void paint_stats(Canvas &c, const RectF &a, const StatsCard &card, const Look &look) {
  c.fill_round_rect(a, 12, look.bg.with_alpha(0.97f));
  c.stroke_round_rect(a, 12, 1, look.accent.with_alpha(0.6f));
  c.text(tr("stats.title"), {a.x + 12, a.y + 8, a.w - 44, 24}, {15, 600, WHITE, Align::left});
  const RectF x = close_rect(a);
  c.line(x.x + 5, x.y + 5, x.right() - 5, x.bottom() - 5, 2, WHITE.with_alpha(0.7f));
  c.line(x.right() - 5, x.y + 5, x.x + 5, x.bottom() - 5, 2, WHITE.with_alpha(0.7f));
  const char *names[] = {"stats.today", "stats.week", "stats.all"};
  for (int i = 0; i < 3; ++i) {
    const RectF t = tab_rect(a, i);
    const bool on = static_cast<int>(card.period) == i;
    c.fill_round_rect(t, 12, on ? look.accent.with_alpha(0.3f) : WHITE.with_alpha(0.08f));
    c.text(tr(names[i]), t, {13, on ? 600 : 500, WHITE, Align::center});
  }
  const RectF ch = channel_line(a);
  std::string label = card.channel ? *card.channel : tr("stats.all_channels");
  if (card.channel) {
    for (const StatsLine &l : card.channels)
      if (l.name == *card.channel) label += "  " + l.time;
  }
  c.text("\u2039", {ch.x, ch.y, 20, ch.h}, {16, 600, look.accent, Align::center});
  c.text(label, {ch.x + 20, ch.y, ch.w - 40, ch.h}, {13, 500, look.channel_color, Align::center});
  c.text("\u203a", {ch.right() - 20, ch.y, 20, ch.h}, {16, 600, look.accent, Align::center});
  float y = a.y + TITLE_H + TABS_H + CHANNEL_H;
  if (card.ranking.empty()) {
    c.text(tr("stats.empty"), {a.x + 12, y, a.w - 24, ROW_H}, {13, 400, look.user_color, Align::left});
  }
  // Bars are scaled to the first, longest talker: in a card 240 wide, 300 of 600 seconds draws 108
  // of 216. The floor of 1 keeps the division away from zero.
  const double top = card.ranking.empty() ? 1 : std::max(1.0, card.ranking.front().seconds);
  // The second bound matters for an empty ranking, where rows_shown is still 1 and there is no
  // entry to read.
  for (std::size_t i = 0; i < rows_shown(card) && i < card.ranking.size(); ++i) {
    const StatsLine &l = card.ranking[i];
    const float bar = static_cast<float>((a.w - 24) * l.seconds / top);
    c.fill_round_rect({a.x + 12, y + 2, bar, ROW_H - 4}, 4, look.accent.with_alpha(0.16f));
    c.text(l.name, {a.x + 18, y, a.w - 100, ROW_H}, {13, 500, WHITE, Align::left});
    c.text(l.time, {a.right() - 84, y, 72, ROW_H}, {13, 500, look.accent, Align::right});
    y += ROW_H;
  }
  const RectF r = reset_rect(a);
  c.fill_round_rect(r, 13, card.reset_armed ? Color{0.91f, 0.145f, 0.173f, 0.8f} : WHITE.with_alpha(0.1f));
  const char *what = card.period == Period::today ? "today" : card.period == Period::week ? "week" : "all";
  c.text(tr(std::string(card.reset_armed ? "stats.confirm_" : "stats.reset_") + what), r,
         {13, 500, WHITE, Align::center});
}

StatsPart stats_part_at(const RectF &a, const StatsCard &, float x, float y) {
  if (!a.contains(x, y)) return StatsPart::none;
  if (close_rect(a).contains(x, y)) return StatsPart::close;
  for (int i = 0; i < 3; ++i)
    if (tab_rect(a, i).contains(x, y)) return static_cast<StatsPart>(static_cast<int>(StatsPart::today) + i);
  const RectF ch = channel_line(a);
  // Each half of the line is an arrow's target, label included, not just the 20 units the arrow is
  // drawn in.
  if (ch.contains(x, y)) return x < ch.x + ch.w / 2 ? StatsPart::channel_prev : StatsPart::channel_next;
  if (reset_rect(a).contains(x, y)) return StatsPart::reset;
  return StatsPart::none;
}

}  // namespace veskar::overlay::ui
