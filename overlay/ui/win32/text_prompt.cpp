/*
 * Shows a small topmost window for typing one line of text and hands the outcome to a callback.
 * Opening builds the window and its controls, and stores the callback only once they all exist, so
 * a failed open is reported by its return value alone. OK, Cancel and the close box reach the
 * window procedure, which passes them to finish(), where the text is read, the window destroyed
 * and the callback run. A non-null hwnd_ means a prompt is open.
 */
#include "ui/win32/text_prompt.h"

#include <utility>

#include "core/i18n/tr.h"
#include "ui/win32/dialog_class.h"
#include "veskar/utf.h"

namespace veskar::overlay::ui {
namespace {
constexpr wchar_t CLASS_NAME[] = L"VeskarTextPrompt";
constexpr int W = 320, H = 130;  // px at 96 DPI

// The stock font is made for the system's DPI: the prompt's px are scaled alike, so its texts fit.
int system_px(int v) {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return MulDiv(v, dpi > 0 ? dpi : 96, 96);
}
}  // namespace

TextPrompt::~TextPrompt() {
  if (hwnd_) {
    // Dropping the callback first keeps finish() from calling into an owner that may itself be
    // going away.
    done_ = nullptr;
    finish(false);
  }
}

bool TextPrompt::open(const std::wstring &title, const std::string &initial, POINT at, Done done,
                      std::string *error) {
  if (hwnd_) finish(false);
  const HINSTANCE inst = GetModuleHandleW(nullptr);
  if (!register_dialog_class(CLASS_NAME, &TextPrompt::wndproc)) {
    if (error) *error = "prompt class: error " + std::to_string(GetLastError());
    return false;
  }
  HWND h = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME | WS_EX_TOOLWINDOW, CLASS_NAME, title.c_str(),
                           WS_POPUP | WS_CAPTION | WS_SYSMENU, at.x, at.y, system_px(W), system_px(H),
                           nullptr, nullptr, inst, this);
  if (!h) {
    if (error) *error = "prompt window: error " + std::to_string(GetLastError());
    return false;
  }
  // Until this is set, wndproc leaves the messages sent during creation to the default handling.
  hwnd_ = h;
  const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
  RECT rc{};
  GetClientRect(h, &rc);
  const int cw = rc.right;
  edit_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", utf8_to_wide(initial).c_str(),
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, system_px(12), system_px(12),
                          cw - system_px(24), system_px(24), h,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(EDIT_ID)), inst, nullptr);
  // Placed from the right edge: at 96 DPI OK ends at cw - 96 and Cancel starts at cw - 88, an 8 px
  // gap, with 12 px left after Cancel.
  HWND ok = CreateWindowExW(0, L"BUTTON", utf8_to_wide(i18n::tr("prompt.ok")).c_str(),
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, cw - system_px(172),
                            system_px(48), system_px(76), system_px(26), h,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), inst, nullptr);
  HWND cancel = CreateWindowExW(0, L"BUTTON", utf8_to_wide(i18n::tr("prompt.cancel")).c_str(),
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP, cw - system_px(88), system_px(48),
                                system_px(76), system_px(26), h,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), inst, nullptr);
  if (!edit_ || !ok || !cancel) {
    if (error) *error = "prompt controls: error " + std::to_string(GetLastError());
    DestroyWindow(h);
    hwnd_ = edit_ = nullptr;
    return false;
  }
  for (HWND c : {edit_, ok, cancel}) SendMessageW(c, WM_SETFONT, font, TRUE);
  // The limit binds what the user types; a longer initial text is not cut.
  SendMessageW(edit_, EM_LIMITTEXT, 64, 0);
  SendMessageW(edit_, EM_SETSEL, 0, -1);
  done_ = std::move(done);
  ShowWindow(h, SW_SHOW);
  SetForegroundWindow(h);
  SetFocus(edit_);
  return true;
}

bool TextPrompt::dialog_message(MSG &msg) {
  return hwnd_ && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd)) && IsDialogMessageW(hwnd_, &msg);
}

void TextPrompt::finish(bool ok) {
  if (!hwnd_) return;
  std::optional<std::string> text;
  if (ok && edit_) {
    const int n = GetWindowTextLengthW(edit_);
    // One extra place for the terminator GetWindowTextW writes; the resize then keeps just the
    // characters copied.
    std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
    w.resize(static_cast<std::size_t>(GetWindowTextW(edit_, w.data(), n + 1)));
    text = wide_to_utf8(w);
  }
  // Cleared before DestroyWindow, so messages sent during destruction no longer match in wndproc
  // and cannot enter finish() again.
  HWND h = std::exchange(hwnd_, nullptr);
  edit_ = nullptr;
  DestroyWindow(h);
  // Runs last, with the members already reset, so the callback may open the prompt again.
  if (Done done = std::exchange(done_, nullptr)) done(std::move(text));
}

LRESULT CALLBACK TextPrompt::wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams));
  }
  auto *self = reinterpret_cast<TextPrompt *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && self->hwnd_ == hwnd) {
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
      self->finish(LOWORD(wp) == IDOK);
      return 0;
    }
    // Handled here because the default handling would destroy the window without clearing hwnd_ or
    // calling the callback.
    if (msg == WM_CLOSE) {
      self->finish(false);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace veskar::overlay::ui
