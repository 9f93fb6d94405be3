/*
 * Fills a scene with scripted data for one screenshot mode. The mode picks the look first, then
 * the rows are built from the demo view and preferences, and edit state, channel tree, card or
 * music panel are added on top. The closing measure lays out the result, so a caller can paint it
 * straight away.
 */
#include "demo_scene.h"

#include "../demo_view.h"
#include "core/i18n/tr.h"

namespace veskar::overlay::ui {

bool demo_scene(Scene &scene, const std::string &mode, const TextMeasure &measure) {
  const bool music = mode == "music" || mode == "music-compact";
  // An unknown mode returns before the scene is touched, leaving it as it was.
  if (mode != "view" && mode != "edit" && mode != "panel" && mode != "card" && mode != "tree" &&
      mode != "tree-panel" && !music)
    return false;
  Json settings = Json::object();
  if (mode == "panel" || mode == "tree-panel") settings["overlay_style"] = "panel";
  scene.set_look(look_from(settings));
  // The same people and preferences as the Windows screenshots.
  DemoPrefs prefs;
  prefs.nicknames["h-marrow"] = "Tank";
  prefs.priority["h-marrow"] = 0;
  prefs.audio_prefs["h-marrow"] = {false, 6};
  const PluginView view = demo_view();
  scene.set_rows(rows_for(view, prefs));
  // These switches are only turned on here, so a scene filled a second time keeps edit mode or the
  // tree from before.
  if (mode == "edit" || mode == "card" || mode == "tree") scene.set_edit(true);
  if (mode == "tree" || mode == "tree-panel") scene.set_clan_tree(demo_clan_tree());
  if (mode == "card") {
    scene.set_notice(Notice{i18n::tr("notice.plugin_outdated"), i18n::tr("notice.open_plugin_folder")});
    // The hit scan below needs a layout that already includes the notice.
    scene.measure(measure);
    // Probes down x = 12 in steps of 2 for the first person's row; if none is met by y = 298, no
    // card opens and the call still succeeds.
    for (int y = 0; y < 300; y += 2) {
      const Hit hit = scene.hit(12, static_cast<float>(y));
      if (hit.kind != Hit::Kind::person) continue;
      CardState c;
      c.user = scene.rows().local[hit.person].id;
      c.title = view.users.at(c.user).name;
      c.capable = true;
      c.db = 6;
      c.priority = true;
      c.nickname = "Tank";
      // The card's offset is 8 above the hit: a row first met at y = 40 gives 32.
      scene.open_card(c, static_cast<float>(y + 4) - 12);
      break;
    }
  }
  if (music) {
    // The raid channel's queue, a track of the player's own playing: he may skip it.
    MusicPanel p = with_settings(MusicPanel{}, read_settings(settings));
    p.linked = true;
    p.now = MusicTrackLine{"Night Drive", "The Iron Wolves", 213400};
    p.elapsed_s = 83;
    p.can_skip = true;
    p.next = {{"Low Sun", "Kestrel", 180000}, {"Marching Home", "", 200000}};
    p.volume = 70;
    p.compact = mode == "music-compact";
    p.compact_width = 420;
    scene.set_music_panel(p);
    scene.set_music(true);
  }
  // Measured again because the card or music panel came after any earlier layout.
  scene.measure(measure);
  return true;
}

}  // namespace veskar::overlay::ui
