// Another X client for the window tests, as told on its command line:
//   below X Y W H [RGB] an unmanaged window (in hex colour RGB) that prints "click X Y" for every button
//                       press on it
//   cover               an unmanaged window over the whole screen, raised above everything
//   small               an unmanaged 200x100 window, raised above everything
//   fullscreen          a managed window that asks the window manager for the fullscreen state
//   grab KEYSYM         holds ctrl+alt+KEYSYM grabbed on the root window, printing "key" when pressed
// Prints "ready 0x<window>" once in place, then runs until killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) return 3;
  const int scr = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, scr);
  Window w = 0;
  if (mode == "grab" && argc == 3) {
    const KeyCode kc = XKeysymToKeycode(dpy, XStringToKeysym(argv[2]));
    for (unsigned lock : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                          static_cast<unsigned>(LockMask | Mod2Mask)})
      XGrabKey(dpy, kc, ControlMask | Mod1Mask | lock, root, True, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
  } else {
    int x = 0, y = 0, width = DisplayWidth(dpy, scr), height = DisplayHeight(dpy, scr);
    unsigned long colour = 0x203040;
    if (mode == "below" && (argc == 6 || argc == 7)) {
      if (argc == 7) colour = std::strtoul(argv[6], nullptr, 16);
      x = std::atoi(argv[2]), y = std::atoi(argv[3]), width = std::atoi(argv[4]), height = std::atoi(argv[5]);
    } else if (mode == "small") {
      x = 100, y = 100, width = 200, height = 100;
    } else if (mode != "cover" && mode != "fullscreen") {
      return 2;
    }
    XSetWindowAttributes a{};
    a.override_redirect = mode != "fullscreen";
    a.background_pixel = colour;
    a.event_mask = ButtonPressMask | StructureNotifyMask;
    w = XCreateWindow(dpy, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                      CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    const long pid = getpid();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    if (mode == "fullscreen") {
      const Atom fs = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
      XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(&fs), 1);
    }
    XMapRaised(dpy, w);
    for (;;) {  // in place once mapped
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify) break;
    }
    if (mode != "below" && mode != "fullscreen") XRaiseWindow(dpy, w);
    XSync(dpy, False);
  }
  std::printf("ready 0x%lx\n", w);
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == KeyPress) {
      std::printf("key\n");
      std::fflush(stdout);
    }
    if (ev.type == ButtonPress) {
      std::printf("click %d %d\n", ev.xbutton.x_root, ev.xbutton.y_root);
      std::fflush(stdout);
    }
  }
}
