/*
 * Builds the Clan child panel from plain Win32 controls and keeps them in step with the link's
 * status. create() makes every control once, and update() then turns the status into a view and
 * sets texts, read-only state and visibility from it. A button click reaches the panel's window
 * procedure, goes to command(), which calls the link, and ends in update() again. panel_ doubles
 * as the sign that the controls exist, and shown_ keeps the view last displayed.
 */
#include "ui/win32/clan_section.h"

#include <shellapi.h>

#include "core/i18n/tr.h"
#include "ui/win32/dialog_class.h"
#include "veskar/utf.h"

namespace veskar::overlay::ui {

std::wstring ClanSection::title() const {
  return utf8_to_wide(i18n::tr("clan.heading"));
}

namespace {

constexpr wchar_t CLASS_NAME[] = L"VeskarClanSection";
// At 96 DPI; create() scales both.
constexpr int LABEL_W = 170, BUTTON_W = 120;

// The buffer has one place more than the reported length because GetWindowTextW writes a
// terminator; the final resize keeps just the characters it copied.
std::wstring window_text(HWND h) {
  const int n = GetWindowTextLengthW(h);
  std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
  w.resize(static_cast<std::size_t>(GetWindowTextW(h, w.data(), n + 1)));
  return w;
}

// Writing only a differing text spares a repaint and, in the address field, the caret's position.
// A null handle is ignored.
void set_text(HWND h, const std::string &text) {
  const std::wstring w = utf8_to_wide(text);
  if (h && window_text(h) != w) SetWindowTextW(h, w.c_str());
}

// The name the member's page lists this PC under.
std::string device_name() {
  // The size goes in counting the terminator and comes back without it, so n is then the name's
  // length.
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &n) ? wide_to_utf8(std::wstring(name, n)) : std::string("PC");
}

}  // namespace

// May be called again: an earlier panel is destroyed first. On failure no panel is left behind.
// The font is not copied, so it must outlive the controls.
bool ClanSection::create(HWND parent, int x, int y, int width, HFONT font, int dpi) {
  destroy();
  const HINSTANCE inst = GetModuleHandleW(nullptr);
  if (!register_dialog_class(CLASS_NAME, &ClanSection::wndproc)) return false;
  // WS_EX_CONTROLPARENT: the settings window's Tab key walks into the section's fields too.
  panel_ = CreateWindowExW(WS_EX_CONTROLPARENT, CLASS_NAME, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, x,
                           y, width, height(width, dpi), parent, nullptr, inst, this);
  if (!panel_) {
    if (cb_.log) cb_.log(std::string("clan section: error ").append(std::to_string(GetLastError())));
    return false;
  }
  const auto font_param = reinterpret_cast<WPARAM>(font ? font : GetStockObject(DEFAULT_GUI_FONT));
  bool ok = true;
  // Laid out in px at 96 DPI, scaled to `dpi`; the width is the box's, already in px.
  auto px = [dpi](int v) { return MulDiv(v, dpi, 96); };
  // cx and w are already pixels, while cy and h are 96 DPI units scaled here: at 144 DPI a height
  // of 24 becomes 36.
  auto make = [&](const wchar_t *cls, const std::string &text, DWORD st, int cx, int cy, int w, int h, int id,
                  DWORD ex = 0) {
    HWND c = CreateWindowExW(ex, cls, utf8_to_wide(text).c_str(), WS_CHILD | WS_VISIBLE | st, cx, px(cy), w,
                             px(h), panel_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
    if (c)
      SendMessageW(c, WM_SETFONT, font_param, FALSE);
    else
      ok = false;
    return c;
  };
  const int label_w = px(LABEL_W), button_w = px(BUTTON_W);
  make(L"STATIC", i18n::tr("clan.heading"), 0, 0, 0, width, 20, -1);
  make(L"STATIC", i18n::tr("clan.address"), 0, 0, 27, label_w, 20, -1);
  // What the label, the button and a gap leave: at 96 DPI a width of 500 gives 500 - 170 - 120 -
  // 10 = 200.
  const int field_w = width - label_w - button_w - px(10);
  make(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, label_w, 24, field_w, 22, ADDRESS_ID, WS_EX_CLIENTEDGE);
  make(L"BUTTON", i18n::tr("clan.link"), WS_TABSTOP, width - button_w, 23, button_w, 24, LINK_ID);
  // Shares its rectangle with the link button; update() shows or hides each by the view's flags.
  make(L"BUTTON", i18n::tr("clan.unlink"), WS_TABSTOP, width - button_w, 23, button_w, 24, UNLINK_ID);
  make(L"STATIC", "", 0, 0, 57, label_w, 20, CODE_ID);
  make(L"BUTTON", i18n::tr("clan.open"), WS_TABSTOP, label_w, 54, button_w, 24, OPEN_ID);
  make(L"BUTTON", i18n::tr("clan.cancel"), WS_TABSTOP, label_w + button_w + px(10), 54, px(90), 24,
       CANCEL_ID);
  make(L"STATIC", "", 0, 0, 84, width, 32, STATUS_ID);
  if (!ok) {
    if (cb_.log) cb_.log(std::string("clan section controls: error ").append(std::to_string(GetLastError())));
    destroy();
    return false;
  }
  update();
  return true;
}

// panel_ is cleared before the window goes, so messages sent during destruction find no match in
// wndproc() and update() does nothing. The child controls go with the panel.
void ClanSection::destroy() {
  if (!panel_) return;
  HWND h = panel_;
  panel_ = nullptr;
  DestroyWindow(h);
}

void ClanSection::update() {
  if (!panel_) return;
  ClanSectionView v;
  if (cb_.clan) {
    v = clan_section_view(cb_.clan->status());
  } else {
    v.offer_link = false;
    v.address_editable = false;
    v.status = i18n::tr("clan.no_service");
  }
  // A field the player has emptied is filled again at the next update.
  HWND address = control(ADDRESS_ID);
  // While the player may type, what he typed stays; otherwise the field shows the link's address.
  if (!v.address_editable || window_text(address).empty()) set_text(address, v.address);
  SendMessageW(address, EM_SETREADONLY, v.address_editable ? FALSE : TRUE, 0);
  set_text(control(CODE_ID), v.code);
  set_text(control(STATUS_ID), v.status);
  ShowWindow(control(LINK_ID), v.offer_link ? SW_SHOW : SW_HIDE);
  ShowWindow(control(UNLINK_ID), v.offer_unlink ? SW_SHOW : SW_HIDE);
  ShowWindow(control(OPEN_ID), v.offer_open ? SW_SHOW : SW_HIDE);
  ShowWindow(control(CANCEL_ID), v.offer_cancel ? SW_SHOW : SW_HIDE);
  // Kept for command(), which opens the page of the view on display.
  shown_ = std::move(v);
}

void ClanSection::command(int id) {
  if (!cb_.clan) return;
  switch (id) {
    case LINK_ID:
      cb_.clan->link(wide_to_utf8(window_text(control(ADDRESS_ID))), device_name());
      break;
    case OPEN_ID:
      if (!shown_.page.empty() && cb_.open_page) cb_.open_page(shown_.page);
      break;
    case CANCEL_ID:
      cb_.clan->cancel_linking();
      break;
    case UNLINK_ID:
      cb_.clan->unlink();
      break;
    default:
      return;
  }
  update();
}

LRESULT CALLBACK ClanSection::wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams));
  auto *self = reinterpret_cast<ClanSection *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // panel_ is still null while the panel is being created, so early messages take the default
  // path, as do the edit field's notifications.
  if (self && self->panel_ == hwnd && msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    self->command(LOWORD(wp));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The browser, on the hub's page; only ever an http(s) address the hub named (the device flow checks).
void open_in_browser(const std::string &url) {
  // The scheme is not looked at here, so the check has to come before the call.
  ShellExecuteW(nullptr, L"open", utf8_to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace veskar::overlay::ui
