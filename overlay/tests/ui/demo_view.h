// A scripted view for the window tests and the screenshot program: a raid channel with talking,
// whispering, muted and deafened people, and two people talking elsewhere.
#pragma once

#include "overlay/ui/core/view.h"

namespace veskar::ui {
ViewData demo_view();
}
