/*
 * Walks the overlay through its display states and hands a laid-out Scene for each to a callback,
 * then offers one combined scene for screenshots. Nearly every state starts from a fresh Scene
 * with the same default look, so nothing left by one state shows in the next. One set of rows,
 * built after the status lines, is shared by the later blocks, and a block that needs different
 * rows changes a copy. The designated initializers leave fields out, which is why the warning is
 * turned off.
 */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "every_text.h"

#include "core/i18n/tr.h"
#include "x11/demo_scene.h"

namespace veskar::overlay::ui {
namespace {

// The initials are the first byte of the name, so a name passed here must not be empty and must
// start with an ASCII letter.
PersonRow person(std::uint32_t id, const char *name, int db = 0) {
  PersonRow r{.id = id, .key = name, .name = name, .label = name, .initials = std::string(1, name[0])};
  r.audio.db = db;
  return r;
}

}  // namespace

// The Scene passed to frame is a local of this function, so the callback must finish with it
// before returning and keep no reference to it.
void every_text_scene(const std::function<void(Scene &)> &frame) {
  const Look look = look_from(Json::object());
  auto fresh = [&] {
    Scene s;
    s.set_look(look);
    return s;
  };
  {  // the status lines
    Scene s = fresh();
    // A default RowModel comes first, then the same scene goes on to connected without a server,
    // so frame sees this one Scene twice.
    s.set_rows(RowModel{});
    frame(s);
    RowModel rows;
    rows.connected = true;
    rows.no_server = true;
    s.set_rows(rows);
    frame(s);
  }
  RowModel rows;
  rows.connected = true;
  rows.channel = "Raid";
  rows.local = {person(1, "Ann", 6), person(2, "Bo", -3), person(3, "Cy")};
  rows.hidden = 12;
  rows.global = {{.id = 9, .label = "Dee", .initials = "D", .channel = "Hill", .talk = Talk::talking}};
  // Three periods, reset armed or not, and a channel picked or not make 12 cards. Only the armed
  // ones have a ranking, so both the ranked and the empty text come up with each period.
  for (const char *period : {"today", "week", "all"})
    for (const bool armed : {false, true})
      for (const bool channel : {false, true}) {
        Scene s = fresh();
        s.set_rows(rows);
        StatsCard card;
        card.period = period[0] == 't' ? Period::today : period[0] == 'w' ? Period::week : Period::all;
        card.reset_armed = armed;
        card.channels = {{"Raid", "1:02:03", 3723}, {no_channel_text(), "0:10", 10}};
        // The picked channel is the one without a name, the same text as the second entry of
        // card.channels.
        if (channel) card.channel = no_channel_text();
        if (armed)
          card.ranking = {{"Ann", "1:02:03", 3723}};  // and without talkers: "Nobody has talked yet."
        s.set_stats(card);
        frame(s);
      }
  const std::pair<const char *, const char *> notices[] = {
      {"notice.plugin_updated", ""},
      {"notice.plugin_outdated", "notice.open_plugin_folder"},
      {"notice.plugin_installed", ""},
      {"notice.turn_on_plugin", ""},
      {"notice.update_ready", "notice.update_restart"},
      {"notice.clan_quiet", ""}};
  for (const auto &[text, button] : notices) {
    Scene s = fresh();
    s.set_rows(rows);
    // Both placeholders are given for each notice, whichever of them its text uses. An empty
    // button key is never looked up and leaves the notice without a button.
    s.set_notice(Notice{i18n::tr(text, {{"version", "10.20.300"}, {"name", "Bogdan the Tall"}}),
                        *button ? i18n::tr(button) : ""});
    s.set_music(true);
    frame(s);
  }
  {  // who joined and left, under the list
    Scene s = fresh();
    RowModel moved = rows;
    moved.moves = {{i18n::tr("notice.joined", {{"name", "Bogdan the Tall"}}), true},
                   {i18n::tr("notice.left", {{"name", "Bogdan the Tall"}}), false}};
    s.set_rows(moved);
    frame(s);
  }
  // The music panel: unlinked, linked with nothing playing, playing with a short and a long queue; each
  // full and compact.
  const MusicTrackLine track{"Song", "Band", 200000};  // short: a title is cut by design
  std::vector<MusicPanel> panels;
  for (const bool compact : {false, true}) {
    panels.push_back(MusicPanel{.compact = compact});
    panels.push_back(MusicPanel{.linked = true, .compact = compact});
    panels.push_back(MusicPanel{.linked = true, .now = track, .next = {track, track}, .compact = compact});
    panels.push_back(MusicPanel{
        .linked = true, .now = track, .next = {track, track, track, track, track}, .compact = compact});
  }
  for (const MusicPanel &panel : panels) {
    Scene s = fresh();
    s.set_rows(rows);
    s.set_music_panel(panel);
    s.set_music(true);
    frame(s);
  }
  {  // the clan's channel tree: each state, and a tree cut to a short screen
    using clan::TreeChannel;
    using clan::TreePerson;
    ClanTreePanel tree{ClanTreePanel::State::shown};
    tree.tree.channels = {
        TreeChannel{"Raid", {TreePerson{"Ann", "", "ann", true, true}, TreePerson{"Bo"}}, true},
        TreeChannel{"Hill", {TreePerson{"Cy"}, TreePerson{"Dee"}, TreePerson{"Eve"}}}};
    tree.tree.overlay_only = {"ben"};
    // The third panel is in the shown state with an empty tree, the fourth has people in it.
    const ClanTreePanel panels[] = {ClanTreePanel{ClanTreePanel::State::unlinked},
                                    ClanTreePanel{ClanTreePanel::State::waiting},
                                    ClanTreePanel{ClanTreePanel::State::shown}, tree};
    for (const ClanTreePanel &panel : panels) {
      Scene s = fresh();
      s.set_rows(rows);
      s.set_clan_tree(panel);
      frame(s);
    }
    Scene s = fresh();
    s.set_rows(rows);
    s.set_room(220);
    s.set_clan_tree(tree);
    frame(s);
  }
  // The four bits of i cover all 16 combinations: 1 gives audio and a raised volume, 2 mute and a
  // nickname, 4 priority and the muted-by line, 8 one's own card. With i = 5 the card is capable
  // at 30 dB, has priority and says who muted, but has no nickname.
  for (int i = 0; i < 16; ++i) {  // the card: each switch and line, one's own card, a plugin without audio
    Scene s = fresh();
    s.set_rows(rows);
    s.set_edit(true);
    CardState card{.user = 1,
                   .title = "Ann",
                   .capable = (i & 1) != 0,
                   .self = (i & 8) != 0,
                   .mute = (i & 2) != 0,
                   .db = (i & 1) ? 30 : 0,
                   .priority = (i & 4) != 0,
                   .nickname = (i & 2) ? "Bogdan the Tall" : "",
                   .pushed_by = (i & 4) ? i18n::tr("card.muted_by", {{"name", "Bogdan the Tall"}}) : ""};
    s.open_card(card, 0);
    frame(s);
  }
}

bool card_scene_with_ranking(Scene &scene, const TextMeasure &measure) {
  // The talk-time card is added only once the demo scene stands; on failure the scene gets no
  // stats.
  if (!demo_scene(scene, "card", measure)) return false;
  StatsCard stats;
  stats.ranking = {{"Marrow", "12:04", 724}};
  scene.set_stats(stats);
  return true;
}

}  // namespace veskar::overlay::ui
