// Every state of the overlay that shows one of the painter's catalog texts (status lines, the rows'
// header and "+N more", the talk-time card in each period and reset step, each notice with the music
// panel, the person's card in each of its forms), each laid out as a Scene and handed to `frame`, which
// measures and paints it. For the translation checks of both windows. One thread.
#pragma once

#include <functional>

#include "ui/core/scene.h"

namespace veskar::overlay::ui {

void every_text_scene(const std::function<void(Scene &)> &frame);

}  // namespace veskar::overlay::ui
