/*
 * Runs a private sway and drives it through command-line tools. start creates a temporary folder,
 * launches the compositor in it and polls until both sockets exist and swaymsg gets an answer. The
 * folder and socket names found there are the state the other methods build their commands from,
 * so they need an object that start returned. swaymsg goes through the IPC socket, while grim and
 * other clients use the Wayland display. The destructor also cleans up after a failed start.
 */
#include "sway.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace veskar::overlay::ui::test {
namespace {

namespace fs = std::filesystem;
// The setpriv command in start spells out the same id; change both together.
constexpr unsigned NOBODY = 65534;

// A non-zero exit discards partial output, so empty means failure, or a command that printed
// nothing.
std::string run_output(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

}  // namespace

std::unique_ptr<Sway> Sway::start(std::string *error) {
  auto s = std::unique_ptr<Sway>(new Sway);
  char tmpl[] = "/tmp/veskar-sway-XXXXXX";
  if (!mkdtemp(tmpl)) return *error = "mkdtemp failed", nullptr;
  // Set at once, so every later failure return lets the destructor remove the folder.
  s->dir_ = tmpl;
  {
    // The inner scope closes the stream, so the config is on disk before sway reads it.
    std::ofstream cfg(s->dir_ + "/config");
    cfg << "output HEADLESS-1 resolution 1280x720 position 0 0\n"
           "xwayland disable\n"
           "default_border none\n";
  }
  // sway refuses to run as root; under root the compositor runs as nobody, in a folder nobody owns, and
  // the test (root) still reaches its sockets. Changing the user clears the signal that kills the child
  // with the test; setpriv sets it again.
  std::string as_user;
  if (geteuid() == 0) {
    // mkdtemp makes the folder accessible to its owner alone, so sway could not create its sockets
    // there without this.
    if (chown(s->dir_.c_str(), NOBODY, NOBODY) != 0)
      return *error = "chown of the runtime folder failed", nullptr;
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups --pdeathsig keep ";
  }
  fs::permissions(s->dir_ + "/config",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // exec replaces the shell, and env and setpriv replace themselves in turn, so killing the child
  // hits sway itself. Unsetting the two variables keeps it apart from a surrounding session.
  s->sway_ = Child::start(
      {"sh", "-c",
       "exec env -u WAYLAND_DISPLAY -u SWAYSOCK HOME=" + s->dir_ + " XDG_RUNTIME_DIR=" + s->dir_ +
           " WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman " + as_user + "sway -c " +
           s->dir_ + "/config 2>" + s->dir_ + "/log"},
      "");
  if (!s->sway_) return *error = "sway did not start", nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(s->dir_, ec)) {
      const std::string n = e.path().filename().string();
      // Takes "wayland-1" but skips its lock file "wayland-1.lock".
      if (n.rfind("wayland-", 0) == 0 && n.find('.') == std::string::npos) s->display_ = n;
      if (n.rfind("sway-ipc.", 0) == 0) s->ipc_ = e.path().string();
    }
    // Socket files can appear before sway serves them, so a real query has to succeed too.
    if (!s->display_.empty() && !s->ipc_.empty() && !s->msg("-t get_outputs").empty()) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream log(s->dir_ + "/log");
  std::string tail((std::istreambuf_iterator<char>(log)), {});
  *error = "sway did not come up: " + tail.substr(tail.size() > 600 ? tail.size() - 600 : 0);
  return nullptr;
}

Sway::~Sway() {
  // Sway stops before its folder goes. The error code keeps a failed removal from throwing out of
  // the destructor.
  if (sway_) sway_->kill();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string Sway::env() const {
  return "env XDG_RUNTIME_DIR=" + dir_ + " WAYLAND_DISPLAY=" + display_ + " ";
}

// The shell splits args, so any quoting is up to the caller.
std::string Sway::msg(const std::string &args) const {
  return run_output("swaymsg -s " + ipc_ + " " + args + " 2>/dev/null");
}

// Null when grim fails or the PNG cannot be read. Reusing a name overwrites the earlier picture.
SurfacePtr Sway::screenshot(const std::string &name) const {
  fs::create_directories(SCREENSHOT_DIR);
  const std::string path = std::string(SCREENSHOT_DIR) + "/wayland-" + name + ".png";
  if (std::system((env() + "grim " + path + " 2>/dev/null").c_str()) != 0) return nullptr;
  SurfacePtr s(cairo_image_surface_create_from_png(path.c_str()));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  // PNGs load as RGB24 when opaque; the pixel helpers read ARGB32 words either way, alpha aside.
  if (cairo_image_surface_get_format(s.get()) != CAIRO_FORMAT_ARGB32) {
    SurfacePtr argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s.get()),
                                               cairo_image_surface_get_height(s.get())));
    CairoPtr cr(cairo_create(argb.get()));
    cairo_set_source_surface(cr.get(), s.get(), 0, 0);
    cairo_paint(cr.get());
    // Drawing must be flushed before the pixels are read directly.
    cairo_surface_flush(argb.get());
    return argb;
  }
  return s;
}

std::unique_ptr<Child> Sway::client(const std::vector<std::string> &argv) const {
  // env treats the first word without "=" as the program, so the assignments go before argv.
  std::vector<std::string> a = {"env", "XDG_RUNTIME_DIR=" + dir_, "WAYLAND_DISPLAY=" + display_};
  a.insert(a.end(), argv.begin(), argv.end());
  return Child::start(a, "");
}

}  // namespace veskar::overlay::ui::test
