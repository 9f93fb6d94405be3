#include "ui/win32/settings_window.h"

#include <algorithm>

#include "core/i18n/tr.h"
#include "ui/core/hotkey.h"
#include "ui/core/settings_form.h"
#include "veskar/utf.h"

namespace veskar::overlay::ui {
namespace {

constexpr wchar_t CLASS_NAME[] = L"VeskarSettings";
constexpr int ROW = 28, LABEL_W = 170, CONTROL_W = 140, MARGIN = 14, COLUMN_W = LABEL_W + CONTROL_W + 20;
constexpr wchar_t OLD_PROC[] = L"VeskarOldProc";

std::wstring window_text(HWND h) {
  const int n = GetWindowTextLengthW(h);
  std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
  w.resize(static_cast<std::size_t>(GetWindowTextW(h, w.data(), n + 1)));
  return w;
}

std::uint32_t held_modifiers() {
  std::uint32_t m = 0;
  if (GetKeyState(VK_CONTROL) < 0) m |= MOD_CONTROL_BIT;
  if (GetKeyState(VK_MENU) < 0) m |= MOD_ALT_BIT;
  if (GetKeyState(VK_SHIFT) < 0) m |= MOD_SHIFT_BIT;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) m |= MOD_WIN_BIT;
  return m;
}

}  // namespace

SettingsWindow::~SettingsWindow() {
  close();
}

HWND SettingsWindow::control(const std::string &key) const {
  const auto it = controls_.find(key);
  return it == controls_.end() ? nullptr : it->second;
}

// A hotkey field shows the combination pressed in it instead of the characters typed.
LRESULT CALLBACK SettingsWindow::hotkey_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  const auto old = reinterpret_cast<WNDPROC>(GetPropW(h, OLD_PROC));
  switch (msg) {
    case WM_GETDLGCODE:
      if (wp == VK_TAB) break;  // Tab still moves to the next field
      return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      const std::string text = capture_binding(held_modifiers(), static_cast<std::uint32_t>(wp));
      if (!text.empty()) SetWindowTextW(h, utf8_to_wide(text).c_str());
      return 0;
    }
    case WM_CHAR:
    case WM_SYSCHAR:
      return 0;
    case WM_NCDESTROY:
      RemovePropW(h, OLD_PROC);
      break;
    default:
      break;
  }
  return old ? CallWindowProcW(old, h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

bool SettingsWindow::open(const Json &settings) {
  settings_ = settings;
  if (hwnd_) {
    fill(settings_);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
    return true;
  }
  const HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &SettingsWindow::wndproc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = CLASS_NAME;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    if (cb_.log) cb_.log("settings class: error " + std::to_string(GetLastError()));
    return false;
  }
  const auto &fields = settings_fields();
  // Choices and numbers in the first column, colours, hotkeys and toggles in the second.
  const auto split = static_cast<std::size_t>(
      std::find_if(fields.begin(), fields.end(), [](const Field &f) { return f.kind == FieldKind::colour; }) -
      fields.begin());
  const int rows = static_cast<int>(std::max(split, fields.size() - split));
  RECT want{0, 0, 2 * COLUMN_W + MARGIN, MARGIN + rows * ROW + 64};
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  AdjustWindowRectEx(&want, style, FALSE, WS_EX_TOPMOST);
  HWND h = CreateWindowExW(WS_EX_TOPMOST, CLASS_NAME, utf8_to_wide(i18n::tr("settings.title")).c_str(), style,
                           CW_USEDEFAULT, CW_USEDEFAULT, want.right - want.left, want.bottom - want.top,
                           nullptr, nullptr, inst, this);
  if (!h) {
    if (cb_.log) cb_.log("settings window: error " + std::to_string(GetLastError()));
    return false;
  }
  hwnd_ = h;
  const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
  auto make = [&](const wchar_t *cls, const wchar_t *text, DWORD st, int x, int y, int w, int hh, int id,
                  DWORD ex = 0) {
    HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | st, x, y, w, hh, h,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, font, FALSE);
    return c;
  };
  bool ok = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field &f = fields[i];
    const int col = i < split ? 0 : 1;
    const int row = static_cast<int>(i < split ? i : i - split);
    const int x = MARGIN + col * COLUMN_W, y = MARGIN + row * ROW;
    const int id = FIRST_FIELD_ID + static_cast<int>(i);
    const std::wstring label = utf8_to_wide(field_label(f));
    HWND c = nullptr;
    switch (f.kind) {
      case FieldKind::toggle:
        c = make(L"BUTTON", label.c_str(), WS_TABSTOP | BS_AUTOCHECKBOX, x, y, LABEL_W + CONTROL_W, 22, id);
        break;
      case FieldKind::choice:
        make(L"STATIC", label.c_str(), 0, x, y + 3, LABEL_W, 20, -1);
        c = make(L"COMBOBOX", L"", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, x + LABEL_W, y, CONTROL_W, 200,
                 id);
        for (const std::string &choice : f.choices)
          if (c)
            SendMessageW(c, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(utf8_to_wide(choice_label(f, choice)).c_str()));
        break;
      default:
        make(L"STATIC", label.c_str(), 0, x, y + 3, LABEL_W, 20, -1);
        c = make(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, x + LABEL_W, y, CONTROL_W, 22, id,
                 WS_EX_CLIENTEDGE);
        if (c && f.kind == FieldKind::hotkey) {
          SetPropW(c, OLD_PROC, reinterpret_cast<HANDLE>(GetWindowLongPtrW(c, GWLP_WNDPROC)));
          SetWindowLongPtrW(c, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SettingsWindow::hotkey_proc));
        }
        break;
    }
    if (!c) ok = false;
    controls_[f.key] = c;
  }
  const int by = MARGIN + rows * ROW + 10;
  status_line_ = make(L"STATIC", L"", 0, MARGIN, by + 4, 2 * COLUMN_W - 200, 40, -1);
  HWND apply_b = make(L"BUTTON", utf8_to_wide(i18n::tr("settings.apply")).c_str(),
                      WS_TABSTOP | BS_DEFPUSHBUTTON, 2 * COLUMN_W - 180, by, 80, 26, APPLY_ID);
  HWND close_b = make(L"BUTTON", utf8_to_wide(i18n::tr("settings.close")).c_str(), WS_TABSTOP,
                      2 * COLUMN_W - 90, by, 80, 26, CLOSE_ID);
  if (!ok || !status_line_ || !apply_b || !close_b) {
    if (cb_.log) cb_.log("settings controls: error " + std::to_string(GetLastError()));
    close();
    return false;
  }
  fill(settings_);
  ShowWindow(h, SW_SHOWNORMAL);
  SetForegroundWindow(h);
  return true;
}

void SettingsWindow::fill(const Json &settings) {
  for (const Field &f : settings_fields()) {
    HWND c = control(f.key);
    if (!c) continue;
    const std::string text = field_text(f, settings);
    switch (f.kind) {
      case FieldKind::toggle:
        SendMessageW(c, BM_SETCHECK, text == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      case FieldKind::choice: {
        const auto it = std::find(f.choices.begin(), f.choices.end(), text);
        SendMessageW(c, CB_SETCURSEL, it == f.choices.end() ? 0 : static_cast<WPARAM>(it - f.choices.begin()),
                     0);
        break;
      }
      default:
        SetWindowTextW(c, utf8_to_wide(text).c_str());
        break;
    }
  }
}

std::map<std::string, std::string> SettingsWindow::entries() const {
  std::map<std::string, std::string> out;
  for (const Field &f : settings_fields()) {
    HWND c = control(f.key);
    if (!c) continue;
    switch (f.kind) {
      case FieldKind::toggle:
        out[f.key] = std::string(1, SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? '1' : '0');
        break;
      case FieldKind::choice: {
        const LRESULT sel = SendMessageW(c, CB_GETCURSEL, 0, 0);
        if (sel >= 0 && static_cast<std::size_t>(sel) < f.choices.size())
          out[f.key] = f.choices[static_cast<std::size_t>(sel)];
        break;
      }
      default:
        out[f.key] = wide_to_utf8(window_text(c));
        break;
    }
  }
  return out;
}

bool SettingsWindow::apply() {
  if (!hwnd_) return false;
  const FormResult r = apply_form(settings_, entries());
  settings_ = r.settings;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on literal + temporary.
  status_.clear();
  for (const std::string &e : r.errors) {
    if (!status_.empty()) status_.append("; ");
    status_.append(e);
  }
  const std::string line =
      status_.empty() ? i18n::tr("settings.applied") : i18n::tr("settings.not_taken", {{"errors", status_}});
  SetWindowTextW(status_line_, utf8_to_wide(line).c_str());
  if (cb_.applied) cb_.applied(settings_);
  fill(settings_);  // a new theme's colours, canonical hotkeys, refused entries back to what they are
  return r.errors.empty();
}

bool SettingsWindow::dialog_message(MSG &msg) {
  return hwnd_ && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd)) && IsDialogMessageW(hwnd_, &msg);
}

void SettingsWindow::close() {
  if (!hwnd_) return;
  HWND h = hwnd_;
  hwnd_ = nullptr;
  controls_.clear();
  status_line_ = nullptr;
  DestroyWindow(h);
}

LRESULT CALLBACK SettingsWindow::wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams));
  }
  auto *self = reinterpret_cast<SettingsWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && self->hwnd_ == hwnd) {
    if (msg == WM_COMMAND && (LOWORD(wp) == APPLY_ID || LOWORD(wp) == IDOK)) {
      self->apply();
      return 0;
    }
    if ((msg == WM_COMMAND && (LOWORD(wp) == CLOSE_ID || LOWORD(wp) == IDCANCEL)) || msg == WM_CLOSE) {
      self->close();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace veskar::overlay::ui
