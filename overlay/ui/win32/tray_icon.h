// The notification-area icon and its menu: the portable tray_menu (edit mode, settings, statistics, the
// clan's channel tree, check for updates, quit, and the plugin folder while a notice offers it) in the
// language in use. It has a hidden window of its own for the icon's messages and puts the icon back
// when the taskbar is recreated. Interface thread only.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ui/core/tray.h"

namespace veskar::overlay::ui {

class TrayIcon {
 public:
  using Command = TrayCommand;  // the portable menu's items (tray_menu), shown with the system's menu
  struct Callbacks {
    std::function<void(Command)> command;
    std::function<bool()> edit_on;      // the menu's check mark on "Edit mode"
    std::function<bool()> folder_open;  // offer "Open the plugin folder" (the overlay is click-through)
    std::function<void(const std::string &)> log;
    std::function<bool()> tree_on;  // the check mark on the clan's channel tree
  };
  static constexpr UINT WM_TRAY = WM_APP + 7;

  explicit TrayIcon(Callbacks cb);
  ~TrayIcon();
  TrayIcon(const TrayIcon &) = delete;
  TrayIcon &operator=(const TrayIcon &) = delete;

  // Shows the icon with a tooltip. False (logged) when the shell refuses it.
  bool add(HICON icon, const std::wstring &tip);
  bool shown() const { return shown_; }
  HWND hwnd() const { return hwnd_; }

  // Opens the menu at a screen point and runs the chosen command.
  void show_menu(POINT at);

  // The application's icon: the icon file when it exists, else the program file's first icon, else
  // the system's application icon. The caller owns the result (DestroyIcon), except the system one.
  static HICON load_app_icon(const std::filesystem::path &icon_file);

 private:
  static LRESULT CALLBACK wndproc(HWND, UINT, WPARAM, LPARAM);
  bool handle(UINT msg, LPARAM lp);  // true when the message was the icon's
  bool notify(DWORD what);

  Callbacks cb_;
  HWND hwnd_ = nullptr;
  NOTIFYICONDATAW nid_{};
  UINT taskbar_created_ = 0;
  bool shown_ = false;
};

}  // namespace veskar::overlay::ui
