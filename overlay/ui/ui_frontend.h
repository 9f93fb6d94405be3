// What the program may tell the window frontend beyond the core's OverlayFrontend seam: the notice of the
// plugin deployment. Called on the interface thread (the deployment hooks run there).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/frontend.h"

namespace veskar::overlay {

struct UiNotice {
  std::string text;
  std::string button;            // empty: no button
  std::filesystem::path folder;  // what the button opens in the file browser
};

// Shows `notice` in the window of a frontend made by make_ui_frontend, or removes the one shown when
// nullopt. Any other frontend ignores it.
void show_ui_notice(OverlayFrontend &frontend, std::optional<UiNotice> notice);

}  // namespace veskar::overlay
