// The program's frontend on POSIX systems: the headless loop. The overlay window comes to Linux later,
// drawn from the same portable layout; until then the program runs the plugin link, the preferences and
// the statistics without one.
#include "core/frontend.h"

namespace veskar::overlay {

std::unique_ptr<OverlayFrontend> make_ui_frontend(AppContext &) {
  return std::make_unique<HeadlessFrontend>();
}

}  // namespace veskar::overlay
