// Test helper: a headless sway of the test's own, in a private runtime folder (so suites run side by side),
// with the tools that look at it: swaymsg, grim's screenshots, and other clients on it. Started by the
// test, stopped and its folder removed by the destructor. One owner thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/x11/x_server.h"
#include "ui/x11/cairo_canvas.h"

namespace veskar::overlay::ui::test {

class Sway {
 public:
  // One 1280x720 output. Null, with the reason in *error, when it did not come up.
  static std::unique_ptr<Sway> start(std::string *error);
  ~Sway();
  const std::string &runtime_dir() const { return dir_; }
  const std::string &display() const { return display_; }       // the WAYLAND_DISPLAY name
  std::string socket() const { return dir_ + "/" + display_; }  // for a process with another runtime folder

  // swaymsg with these arguments; its output, or empty when it failed.
  std::string msg(const std::string &args) const;
  // The whole layout as the compositor shows it (grim), also written to <SCREENSHOT_DIR>/wayland-<name>.png.
  SurfacePtr screenshot(const std::string &name) const;
  // Another client on this compositor, its stdout readable line by line.
  std::unique_ptr<Child> client(const std::vector<std::string> &argv) const;

 private:
  std::string env() const;  // the shell prefix that points a tool at this compositor
  std::string dir_, display_, ipc_;
  std::unique_ptr<Child> sway_;
};

}  // namespace veskar::overlay::ui::test
