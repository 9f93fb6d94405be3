// Test helpers: a virtual X display of the test's own (Xvfb on a display number the server picks, so
// suites run side by side), with a real window manager and optionally a compositor on it, and child
// programs on that display whose output the test reads line by line. One owner thread per object.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/x11/cairo_canvas.h"

namespace veskar::overlay::ui::test {

class Child {
 public:
  // Starts argv[0] (a path) with DISPLAY set to `display`, its stdout readable through line().
  static std::unique_ptr<Child> start(const std::vector<std::string> &argv, const std::string &display);
  ~Child();  // kills it
  // The next line it printed, or empty after `timeout` or at its end.
  std::string line(std::chrono::milliseconds timeout);
  // Waits for a line starting with `prefix`; the line, or empty.
  std::string wait_for(const std::string &prefix, std::chrono::milliseconds timeout);
  int pid() const { return pid_; }
  void kill();

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class XServer {
 public:
  enum class Kind {
    plain,       // Xvfb 1920x1080x24 with openbox
    composited,  // the same with xcompmgr
    resizable,   // Xephyr 1600x900 nested in an Xvfb, with openbox: its screen size changes with xrandr
                 // (Xvfb answers every change with BadValue)
    small,       // Xvfb 1024x600x24 with openbox: a netbook's screen
  };
  // Null, with the reason in *error, when a part did not come up. `number`: the display's number, for a
  // test that ends the server and brings it back under the same name (other suites take the lowest free
  // numbers, so a high one stays free between); -1 lets the server pick.
  static std::unique_ptr<XServer> start(Kind kind, std::string *error, int number = -1);
  ~XServer();
  const std::string &display() const { return display_; }
  // Ends the server and everything on it, as a session's end does; start_again() brings a plain one
  // (Xvfb with openbox) back on the same display name.
  void stop();
  bool start_again(std::string *error);
  // Runs a command line through the shell on this display (xdotool, xwd); its exit status.
  int run(const std::string &command) const;
  std::string output(const std::string &command) const;

  // The index among the root's children (bottom to top) of the top-level window holding w; -1 if none.
  int stack_index(unsigned long w) const;
  struct Attributes {
    int x = 0, y = 0;
    bool override_redirect = false;
    bool viewable = false;
    int root_x = 0, root_y = 0;  // the window's top-left corner on the screen (inside a manager's frame)
  };
  std::optional<Attributes> attributes(unsigned long w) const;
  // The whole screen as the server shows it, also written to <SCREENSHOT_DIR>/x11-<name>.png.
  SurfacePtr screenshot(const std::string &name) const;

 private:
  std::string display_;
  std::unique_ptr<Child> xvfb_, nested_, wm_, compositor_;
};

}  // namespace veskar::overlay::ui::test
