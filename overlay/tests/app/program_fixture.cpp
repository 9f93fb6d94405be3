#include "program_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "link_fixture.h"

// Xlib's macros (None, Bool) clash with gtest's names: after it.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

// The font and GLib libraries' sanitizer suppressions (library_sanitizers.cpp), handed on to the program.
extern "C" const char *__tsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions();

namespace veskar::overlay::test {

namespace fs = std::filesystem;

int input_rects(const std::string &display, unsigned long id) {
  Display *dpy = XOpenDisplay(display.c_str());
  if (!dpy) return -1;
  int count = 0, ordering = 0;
  XRectangle *rects = XShapeGetRectangles(dpy, id, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  XCloseDisplay(dpy);
  return count;
}

void ProgramFixture::SetUp() {
  use_private_runtime_dir();
  write_text(dir_.path() / "config" / "debug", "");
  fs::create_directories(dir_.path() / "home" / "data" / "Mumble" / "Mumble");
  fs::create_directories(dir_.path() / "plugin");
  fs::copy_file(VESKAR_PLUGIN_PATH, dir_.path() / "plugin" / "libVeskarPlugin.so");
  env_["VESKAR_INSTALL_DIR"] = dir_.path().string();
  env_["HOME"] = (dir_.path() / "home").string();
  env_["XDG_DATA_HOME"] = (dir_.path() / "home" / "data").string();
  env_["XDG_CONFIG_HOME"] = (dir_.path() / "home" / "config").string();
  env_["WAYLAND_DISPLAY"] = "";
  env_["VESKAR_SURFACE"] = "x11";
  // No tray: a desktop bus of the machine must not see the test, and a clan token goes to the 0600 file
  // of the test's home.
  env_["DBUS_SESSION_BUS_ADDRESS"] = "";
  // The program draws with the same libraries as the window tests: the same reports are theirs, not ours.
  for (const auto &[var, text] : {std::pair{"TSAN_OPTIONS", __tsan_default_suppressions()},
                                  std::pair{"LSAN_OPTIONS", __lsan_default_suppressions()}}) {
    const fs::path file = dir_.path() / (std::string(var) + ".supp");
    write_text(file, text);
    const char *before = std::getenv(var);
    env_[var] =
        (before && *before ? std::string(before) + ":" : std::string()) + "suppressions=" + file.string();
  }
}

std::string ProgramFixture::log() const {
  return read_text(dir_.path() / "logs" / "debug.log");
}

Json ProgramFixture::config() const {
  const std::string text = read_text(dir_.path() / "config" / "overlay_config.json");
  return text.empty() ? Json::object() : Json::parse(text, nullptr, false);
}

unsigned long ProgramFixture::window(const std::string &pattern) const {
  const unsigned long w =
      std::stoul("0" + x_->output("xdotool search --name '" + pattern + "' 2>/dev/null | head -n1"));
  return w && x_->attributes(w) && x_->attributes(w)->viewable ? w : 0;
}

void ProgramFixture::click(int x, int y, int button) const {
  ASSERT_EQ(x_->run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                    std::to_string(button)),
            0);
}

void ProgramFixture::keys(const std::string &args) const {
  ASSERT_EQ(x_->run("LC_ALL=C.UTF-8 xdotool " + args), 0);
}

}  // namespace veskar::overlay::test
