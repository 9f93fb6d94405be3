#include "x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

extern char **environ;

namespace veskar::overlay::ui::test {
namespace {

using Clock = std::chrono::steady_clock;

// A server's selection has an owner once the program behind it is ready.
bool wait_owner(const std::string &display, const char *selection, std::chrono::seconds timeout) {
  Display *dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const Atom a = XInternAtom(dpy, selection, False);
  const auto end = Clock::now() + timeout;
  bool owned = false;
  while (!(owned = XGetSelectionOwner(dpy, a) != 0) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XCloseDisplay(dpy);
  return owned;
}

// The window manager owns its selection early in its start-up, and a window mapped before its start-up
// is over may never be managed: the map request is lost and the window stays unmapped (seen every time
// with a window mapped as soon as the selection had an owner). It is ready once it maps a window of our
// own; each try gets a fresh window, as a lost request is not answered later.
bool wait_managing(const std::string &display, std::chrono::seconds timeout) {
  Display *dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const auto end = Clock::now() + timeout;
  bool mapped = false;
  while (!mapped && Clock::now() < end) {
    const ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, w, StructureNotifyMask);
    XMapWindow(dpy, w);
    XFlush(dpy);
    const auto try_end = std::min(end, Clock::now() + std::chrono::milliseconds(500));
    XEvent ev;
    while (!(mapped = XCheckTypedWindowEvent(dpy, w, MapNotify, &ev)) && Clock::now() < try_end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    XDestroyWindow(dpy, w);
  }
  XCloseDisplay(dpy);
  return mapped;
}

// The window manager is started and ready to manage windows.
bool wait_window_manager(const std::string &display, std::chrono::seconds timeout) {
  return wait_owner(display, "WM_S0", timeout) && wait_managing(display, timeout);
}

}  // namespace

std::unique_ptr<Child> Child::start(const std::vector<std::string> &argv, const std::string &display) {
  // Everything the child needs is made before fork: after it only async-signal-safe calls are allowed.
  std::vector<std::string> env_store;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_store.emplace_back(*e);
  if (!display.empty()) env_store.push_back("DISPLAY=" + display);
  std::vector<char *> envp, args;
  for (auto &e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto &a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    // A test that dies (a sanitizer halting it, a timeout) takes its display and programs with it, so
    // none of them keeps the test runner's output open.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(fds[1], 1);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  auto c = std::unique_ptr<Child>(new Child);
  c->pid_ = pid;
  c->out_ = fds[0];
  return c;
}

Child::~Child() {
  kill();
  if (out_ >= 0) close(out_);
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string Child::line(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string l = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return l;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || out_ < 0) return {};
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return {};
    char buf[512];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return {};
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Child::wait_for(const std::string &prefix, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    std::string l = line(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    if (l.rfind(prefix, 0) == 0) return l;
  }
  return {};
}

std::unique_ptr<XServer> XServer::start(Kind kind, std::string *error, int number) {
  auto s = std::unique_ptr<XServer>(new XServer);
  // -displayfd: the server takes a free display number itself and prints it, so parallel runs never race;
  // with a number given it still prints it once it listens.
  std::vector<std::string> argv{
      "Xvfb",      "-displayfd", "1", "-screen", "0", kind == Kind::small ? "1024x600x24" : "1920x1080x24",
      "-nolisten", "tcp"};
  if (number >= 0) argv.insert(argv.begin() + 1, ":" + std::to_string(number));
  s->xvfb_ = Child::start(argv, "");
  if (!s->xvfb_) return *error = "Xvfb did not start", nullptr;
  const std::string n = s->xvfb_->line(std::chrono::seconds(30));
  if (n.empty()) return *error = "Xvfb printed no display number", nullptr;
  s->display_ = ":" + n;
  if (kind == Kind::resizable) {
    s->nested_ = Child::start(
        {"Xephyr", "-displayfd", "1", "-screen", "1600x900", "-resizeable", "-nolisten", "tcp"}, s->display_);
    const std::string m = s->nested_ ? s->nested_->line(std::chrono::seconds(30)) : "";
    if (m.empty()) return *error = "Xephyr printed no display number", nullptr;
    s->display_ = ":" + m;
  }
  s->wm_ = Child::start({"openbox", "--sm-disable"}, s->display_);
  if (!s->wm_ || !wait_window_manager(s->display_, std::chrono::seconds(30)))
    return *error = "openbox did not take the screen", nullptr;
  if (kind == Kind::composited) {
    s->compositor_ = Child::start({"xcompmgr"}, s->display_);
    if (!s->compositor_ || !wait_owner(s->display_, "_NET_WM_CM_S0", std::chrono::seconds(30)))
      return *error = "xcompmgr did not take the screen", nullptr;
  }
  return s;
}

XServer::~XServer() {
  stop();
}

void XServer::stop() {
  compositor_.reset();
  wm_.reset();
  nested_.reset();
  xvfb_.reset();
}

bool XServer::start_again(std::string *error) {
  stop();
  // With a display number given, -displayfd still says when the server listens.
  xvfb_ = Child::start(
      {"Xvfb", display_, "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, "");
  if (!xvfb_) return *error = "Xvfb did not start", false;
  if (xvfb_->line(std::chrono::seconds(30)).empty())
    return *error = "Xvfb did not come up on " + display_, false;
  wm_ = Child::start({"openbox", "--sm-disable"}, display_);
  if (!wm_ || !wait_window_manager(display_, std::chrono::seconds(30)))
    return *error = "openbox did not take the screen", false;
  return true;
}

int XServer::run(const std::string &command) const {
  const std::string line = "DISPLAY=" + display_ + " " + command + " >/dev/null 2>&1";
  const int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string XServer::output(const std::string &command) const {
  const std::string line = "DISPLAY=" + display_ + " " + command + " 2>/dev/null";
  std::string out;
  if (FILE *p = popen(line.c_str(), "r")) {
    char buf[512];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

int XServer::stack_index(unsigned long w) const {
  Display *dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return -1;
  Window root_ret = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  int at = -1;
  // Up to the root's child: a managed window sits in the window manager's frame.
  for (Window cur = w;;) {
    if (!XQueryTree(dpy, cur, &root_ret, &parent, &kids, &n)) {
      XCloseDisplay(dpy);
      return -1;
    }
    if (kids) XFree(kids);
    if (parent == root_ret) {
      w = cur;
      break;
    }
    cur = parent;
  }
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i)
      if (kids[i] == w) at = static_cast<int>(i);
    if (kids) XFree(kids);
  }
  XCloseDisplay(dpy);
  return at;
}

std::optional<XServer::Attributes> XServer::attributes(unsigned long w) const {
  Display *dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return std::nullopt;
  XWindowAttributes a{};
  std::optional<Attributes> out;
  if (XGetWindowAttributes(dpy, w, &a)) {
    out = Attributes{a.x, a.y, a.override_redirect != 0, a.map_state == IsViewable};
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &out->root_x, &out->root_y, &child);
  }
  XCloseDisplay(dpy);
  return out;
}

SurfacePtr XServer::screenshot(const std::string &name) const {
  Display *dpy = XOpenDisplay(display_.c_str());
  // The screen's own size (a small one too); 1920x1080 of nothing when the server cannot be reached.
  const int w = dpy ? DisplayWidth(dpy, DefaultScreen(dpy)) : 1920,
            h = dpy ? DisplayHeight(dpy, DefaultScreen(dpy)) : 1080;
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
  if (!dpy) return s;
  XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (img) {
    cairo_surface_flush(s.get());
    unsigned char *data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        reinterpret_cast<std::uint32_t *>(data + y * stride)[x] =
            0xff000000u | static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xffffff);
    cairo_surface_mark_dirty(s.get());
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  std::filesystem::create_directories(SCREENSHOT_DIR);
  cairo_surface_write_to_png(s.get(), (std::string(SCREENSHOT_DIR) + "/x11-" + name + ".png").c_str());
  return s;
}

}  // namespace veskar::overlay::ui::test
