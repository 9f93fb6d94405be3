// The tray: the overlay's icon with its menu (edit mode, settings, statistics, the plugin folder while a
// notice offers it, quit) where the desktop has a place for one; where it has none, edit mode's toolbar
// serves. The menu's items are portable values; each platform shows them its way. A Tray is created and
// told the menu's state on the user interface thread; its commands arrive there through the post
// function it is given.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace veskar::overlay::ui {

enum class TrayCommand { edit = 1, settings, stats, quit, open_folder };

struct TrayMenuState {
  bool edit_on = false;      // the check mark on "Edit mode"
  bool folder_open = false;  // offer "Open the plugin folder"
  friend bool operator==(const TrayMenuState &, const TrayMenuState &) = default;
};

struct TrayMenuItem {
  enum class Kind { command, toggle, separator };
  Kind kind = Kind::command;
  TrayCommand command = TrayCommand::quit;
  std::string label;
  bool checked = false;
};

// The menu, top to bottom.
inline std::vector<TrayMenuItem> tray_menu(const TrayMenuState &s) {
  using K = TrayMenuItem::Kind;
  std::vector<TrayMenuItem> items{{K::toggle, TrayCommand::edit, "Edit mode", s.edit_on},
                                  {K::command, TrayCommand::settings, "Settings", false},
                                  {K::command, TrayCommand::stats, "Statistics", false}};
  if (s.folder_open) items.push_back({K::command, TrayCommand::open_folder, "Open the plugin folder", false});
  items.push_back({K::separator, TrayCommand::quit, "", false});
  items.push_back({K::command, TrayCommand::quit, "Quit", false});
  return items;
}

struct TrayCallbacks {
  std::function<void(TrayCommand)> command;  // a menu item, or the icon itself clicked (edit)
  // Runs a function on the user interface thread (the window's post); commands go through it.
  std::function<void(std::function<void()>)> post;
  std::function<void(const std::string &)> log;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Whether the desktop shows the icon now; it may come and go with the desktop's panel.
  virtual bool shown() const = 0;
  virtual void set_menu_state(const TrayMenuState &state) = 0;
};

}  // namespace veskar::overlay::ui
