// The scripted demo view laid out as the overlay shows it in one of the screenshot modes ("view", "edit",
// "panel", "card", "music", "music-compact", "tree" (edit mode with the clan's channel tree beside the
// list), "tree-panel" (the same in the panel look, not in edit mode)), for the Linux demo program and the
// drawing and window tests. One thread.
#pragma once

#include <string>

#include "ui/core/scene.h"

namespace veskar::overlay::ui {

// Fills `scene` for `mode`; `measure` lays it out. False for an unknown mode.
bool demo_scene(Scene &scene, const std::string &mode, const TextMeasure &measure);

}  // namespace veskar::overlay::ui
