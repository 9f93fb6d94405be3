#include "demo_scene.h"

#include "../demo_view.h"

namespace veskar::ui {

bool demo_scene(Scene &scene, const std::string &mode, const TextMeasure &measure) {
  if (mode != "view" && mode != "edit" && mode != "panel" && mode != "card") return false;
  nlohmann::json settings = nlohmann::json::object();
  if (mode == "panel") settings["overlay_style"] = "panel";
  scene.set_look(look_from(settings));
  const ViewData view = demo_view();
  SpeakTracker tracker;
  constexpr std::int64_t now = 100000;
  tracker.update(view, now);
  scene.set_rows(build_rows(view, scene.look(), tracker, {}, now));
  if (mode == "edit" || mode == "card") scene.set_edit(true);
  if (mode == "card") {
    scene.set_notice(Notice{"Mumble plugin is outdated", "Open the plugin folder"});
    scene.measure(measure);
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
      scene.open_card(c, static_cast<float>(y + 4) - 12);
      break;
    }
  }
  scene.measure(measure);
  return true;
}

}  // namespace veskar::ui
