// The tray: the overlay's icon with its menu (edit mode, settings, statistics, the clan's channel tree,
// the plugin folder while a notice offers it, quit) where the desktop has a place for one; where it has
// none, edit mode's toolbar serves. The menu's items are portable values; each platform shows them its
// way. A Tray is created and told the menu's state on the user interface thread; its commands arrive
// there through the post function it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/i18n/tr.h"

namespace veskar::overlay::ui {

enum class TrayCommand { edit = 1, settings, stats, quit, open_folder, check_updates, clan_tree };

struct TrayMenuState {
  bool edit_on = false;      // the check mark on "Edit mode"
  bool folder_open = false;  // offer "Open the plugin folder"
  std::uint64_t texts = 0;   // i18n::text_generation() the labels were made in: a new language redraws
  bool tree_on = false;      // the check mark on the clan's channel tree
  friend bool operator==(const TrayMenuState &, const TrayMenuState &) = default;
};

struct TrayMenuItem {
  enum class Kind { command, toggle, separator };
  Kind kind = Kind::command;
  TrayCommand command = TrayCommand::quit;
  std::string label;
  bool checked = false;
};

// The menu, top to bottom, in the language in use.
inline std::vector<TrayMenuItem> tray_menu(const TrayMenuState &s) {
  using K = TrayMenuItem::Kind;
  using i18n::tr;
  std::vector<TrayMenuItem> items{{K::toggle, TrayCommand::edit, tr("tray.edit_mode"), s.edit_on},
                                  {K::command, TrayCommand::settings, tr("tray.settings"), false},
                                  {K::command, TrayCommand::stats, tr("tray.statistics"), false},
                                  {K::toggle, TrayCommand::clan_tree, tr("tray.clan_tree"), s.tree_on}};
  if (s.folder_open)
    items.push_back({K::command, TrayCommand::open_folder, tr("tray.open_plugin_folder"), false});
  items.push_back({K::command, TrayCommand::check_updates, tr("tray.check_updates"), false});
  items.push_back({K::separator, TrayCommand::quit, "", false});
  items.push_back({K::command, TrayCommand::quit, tr("tray.quit"), false});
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
