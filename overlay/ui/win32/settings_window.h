// The settings window: one standard control per field of the portable form (drop-down lists, number and
// colour fields, hotkey capture fields, check boxes), Apply and Close, and a line for refused entries.
// Interface thread; the message loop lets it see its dialog keys through dialog_message().
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/settings_table.h"
#include "ui/win32/clan_section.h"

namespace veskar::overlay::ui {

class SettingsWindow {
 public:
  struct Callbacks {
    // The settings with the valid entries placed over them; the owner saves them and applies them.
    std::function<void(const Json &)> applied;
    std::function<void(const std::string &)> log;
    ClanLinkApi *clan = nullptr;  // the "Clan" section's link (ui/win32/clan_section.h); none: no section
  };
  static constexpr int APPLY_ID = 1, CLOSE_ID = 2, FIRST_FIELD_ID = 100;

  explicit SettingsWindow(Callbacks cb) : cb_(std::move(cb)) {}
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow &) = delete;
  SettingsWindow &operator=(const SettingsWindow &) = delete;

  // Shows the window with its fields filled from settings (brought forward when already open).
  bool open(const Json &settings);
  void close();
  bool is_open() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }
  HWND control(const std::string &key) const;  // the field's control, or null
  const std::string &status() const { return status_; }

  // Reads every field, applies the valid ones (through Callbacks::applied) and shows what was refused.
  // True when nothing was refused.
  bool apply();
  bool dialog_message(MSG &msg);
  // The clan link's status changed.
  void clan_changed() {
    if (clan_) clan_->update();
  }
  const ClanSection *clan_section() const { return clan_.get(); }

 private:
  static LRESULT CALLBACK wndproc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK hotkey_proc(HWND, UINT, WPARAM, LPARAM);
  void fill(const Json &settings);
  std::map<std::string, std::string> entries() const;

  Callbacks cb_;
  HWND hwnd_ = nullptr;
  HWND status_line_ = nullptr;
  std::map<std::string, HWND> controls_;
  Json settings_;
  std::string status_;
  std::unique_ptr<ClanSection> clan_;
};

}  // namespace veskar::overlay::ui
