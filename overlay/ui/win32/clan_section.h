// The settings window's "Clan" section on Windows: the hub's address, "Link this PC", the code and a
// button that opens the hub's page in the browser while linking, "Unlink" once linked, and the status
// line, all drawn from ui/core/clan_section.h's view of the link. A child panel of the settings window
// with its own window procedure, so that its buttons' messages stay here. Interface thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/clan_seam.h"
#include "ui/core/clan_section.h"
#include "ui/win32/settings_window.h"

namespace veskar::overlay::ui {

class ClanSection : public SettingsSection {
 public:
  static constexpr int HEIGHT = 118;  // at 96 DPI
  static constexpr int ADDRESS_ID = 300, LINK_ID = 301, OPEN_ID = 302, CANCEL_ID = 303, UNLINK_ID = 304,
                       CODE_ID = 305, STATUS_ID = 306;
  struct Callbacks {
    ClanLinkApi *clan = nullptr;                            // none: the section says the link is not built in
    std::function<void(const std::string &url)> open_page;  // the browser, on the hub's page
    std::function<void(const std::string &)> log;
  };

  explicit ClanSection(Callbacks cb) : cb_(std::move(cb)) {}
  ~ClanSection() override { destroy(); }
  ClanSection(const ClanSection &) = delete;
  ClanSection &operator=(const ClanSection &) = delete;

  // The settings window's section: its box is given by the window; the panel keeps its own ids.
  std::wstring title() const override;  // "Clan", in the language in use
  int height(int /*width*/, int dpi) const override { return MulDiv(HEIGHT, dpi, 96); }
  bool create(HWND parent, const RECT &at, int /*first_id*/, HFONT font, int dpi) override {
    return create(parent, at.left, at.top, at.right - at.left, font, dpi);
  }
  void closed() override { destroy(); }

  // Its controls, inside parent at (x, y), `width` wide and height(width, dpi) high, in `font` (null:
  // the stock dialog font) and sized for `dpi`.
  bool create(HWND parent, int x, int y, int width, HFONT font = nullptr, int dpi = 96);
  void destroy();
  // The link's status changed: the controls show it again.
  void update();
  HWND control(int id) const { return panel_ ? GetDlgItem(panel_, id) : nullptr; }
  const ClanSectionView &shown() const { return shown_; }

 private:
  static LRESULT CALLBACK wndproc(HWND, UINT, WPARAM, LPARAM);
  void command(int id);

  Callbacks cb_;
  HWND panel_ = nullptr;
  ClanSectionView shown_;
};

// Opens an http(s) address in the player's browser.
void open_in_browser(const std::string &url);

}  // namespace veskar::overlay::ui
