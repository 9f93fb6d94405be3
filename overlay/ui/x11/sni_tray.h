// The tray on Linux desktops: a StatusNotifierItem with its menu as a com.canonical.dbusmenu object on
// the session bus, registered with the desktop's StatusNotifierWatcher (KDE, the GNOME extension,
// xfce, the wlroots bars). It serves both from a thread of its own with its own GLib main context; the
// menu's state is handed over under a lock, commands go to the user interface thread through the post
// function. Without a watcher on the bus shown() stays false until one appears.
#pragma once

#include <memory>
#include <string>

#include "ui/core/tray.h"

namespace veskar::overlay::ui {

class SniTray : public Tray {
 public:
  struct Options {
    std::string bus_address;  // empty: the session bus ($DBUS_SESSION_BUS_ADDRESS)
    std::string id = "veskar";
    std::string title = "Veskar";
    std::string icon_name =
        "veskar";  // from the icon theme; a drawn picture goes with it for desktops without
  };
  // Connects and offers the item. Null, with the reason in *error, when there is no session bus.
  static std::unique_ptr<SniTray> start(const Options &options, TrayCallbacks callbacks, std::string *error);
  ~SniTray() override;
  SniTray(const SniTray &) = delete;
  SniTray &operator=(const SniTray &) = delete;

  bool shown() const override;
  void set_menu_state(const TrayMenuState &state) override;
  std::string bus_name() const;  // the item's name on the bus

 private:
  struct Impl;
  explicit SniTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veskar::overlay::ui
