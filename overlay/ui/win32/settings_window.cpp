#include "ui/win32/settings_window.h"

#include <commdlg.h>

#include <algorithm>

#include "core/i18n/tr.h"
#include "ui/core/hotkey.h"
#include "ui/core/settings_form.h"
#include "veskar/utf.h"

namespace veskar::overlay::ui {
namespace {

constexpr wchar_t CLASS_NAME[] = L"VeskarSettings";
// Sections as group boxes in COLUMNS columns.
constexpr int COLUMNS = 3, ROW = 26, LABEL_W = 140, CONTROL_W = 150, INNER = 10, MARGIN = 12, GAP = 10;
constexpr int BOX_W = LABEL_W + CONTROL_W + 2 * INNER, BOX_TOP = 20, BOX_BOTTOM = 8, SWATCH = 22;
constexpr int BUTTONS_H = 44;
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

// The height a grey line of explanation takes in a box, wrapped to its width.
int help_height(HDC dc, const std::wstring &text) {
  RECT r{0, 0, BOX_W - 2 * INNER, 0};
  DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  return r.bottom - r.top;
}

HWND find(const std::map<std::string, HWND> &m, const std::string &key) {
  const auto it = m.find(key);
  return it == m.end() ? nullptr : it->second;
}

}  // namespace

SettingsWindow::~SettingsWindow() {
  close();
}

HWND SettingsWindow::control(const std::string &key) const {
  return find(controls_, key);
}
HWND SettingsWindow::swatch(const std::string &key) const {
  return find(swatches_, key);
}
HWND SettingsWindow::help(const std::string &key) const {
  return find(helps_, key);
}
HWND SettingsWindow::group(const std::string &title) const {
  return find(groups_, title);
}

void SettingsWindow::add_section(std::unique_ptr<SettingsSection> section) {
  sections_.push_back(std::move(section));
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
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  HWND h = CreateWindowExW(WS_EX_TOPMOST, CLASS_NAME, utf8_to_wide(i18n::tr("settings.title")).c_str(), style,
                           CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr, inst, this);
  if (!h) {
    if (cb_.log) cb_.log("settings window: error " + std::to_string(GetLastError()));
    return false;
  }
  hwnd_ = h;
  if (!build()) {
    if (cb_.log) cb_.log("settings controls: error " + std::to_string(GetLastError()));
    close();
    return false;
  }
  fill(settings_);
  ShowWindow(h, SW_SHOWNORMAL);
  SetForegroundWindow(h);
  return true;
}

bool SettingsWindow::build() {
  const HINSTANCE inst = GetModuleHandleW(nullptr);
  const auto font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  auto make = [&](const wchar_t *cls, const wchar_t *text, DWORD st, int x, int y, int w, int hh, int id,
                  DWORD ex = 0) {
    HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | st, x, y, w, hh, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
  };
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old_font = SelectObject(dc, font);
  const auto &fields = settings_fields();
  auto place_of = [&](const Field &f) {
    return static_cast<int>(std::find_if(fields.begin(), fields.end(),
                                         [&](const Field &g) { return std::string(g.key) == f.key; }) -
                            fields.begin());
  };
  // Each box: its title, its height and how to fill it once placed.
  struct Box {
    std::wstring title;
    int height;
    std::function<bool(int x, int y)> make;
  };
  std::vector<Box> boxes;
  for (const FormSection &section : settings_sections()) {
    int inner = 0;
    for (const Field &f : section.fields) {
      inner += ROW;
      if (const std::string help = field_help(f.key); !help.empty())
        inner += help_height(dc, utf8_to_wide(help)) + 4;
    }
    boxes.push_back(
        {utf8_to_wide(section.title), BOX_TOP + inner + BOX_BOTTOM, [&, &section = section](int bx, int by) {
           bool ok = true;
           int y = by + BOX_TOP;
           const int x = bx + INNER;
           for (const Field &f : section.fields) {
             const int i = place_of(f);
             const int id = FIRST_FIELD_ID + i;
             const std::wstring label = utf8_to_wide(field_label(f));
             HWND c = nullptr;
             switch (f.kind) {
               case FieldKind::toggle:
                 c = make(L"BUTTON", label.c_str(), WS_TABSTOP | BS_AUTOCHECKBOX, x, y + 1,
                          LABEL_W + CONTROL_W, 22, id);
                 break;
               case FieldKind::choice:
                 make(L"STATIC", label.c_str(), 0, x, y + 4, LABEL_W, 20, -1);
                 c = make(L"COMBOBOX", L"", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, x + LABEL_W, y,
                          CONTROL_W, 200, id);
                 for (const std::string &choice : f.choices)
                   if (c)
                     SendMessageW(c, CB_ADDSTRING, 0,
                                  reinterpret_cast<LPARAM>(utf8_to_wide(choice_text(f, choice)).c_str()));
                 break;
               case FieldKind::colour: {
                 make(L"STATIC", label.c_str(), 0, x, y + 4, LABEL_W, 20, -1);
                 c = make(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, x + LABEL_W, y + 1,
                          CONTROL_W - SWATCH - 6, 22, id, WS_EX_CLIENTEDGE);
                 HWND sw = make(L"BUTTON", L"", WS_TABSTOP | BS_OWNERDRAW, x + LABEL_W + CONTROL_W - SWATCH,
                                y + 1, SWATCH, 22, FIRST_SWATCH_ID + i);
                 if (!sw) ok = false;
                 swatches_[f.key] = sw;
                 break;
               }
               default:
                 make(L"STATIC", label.c_str(), 0, x, y + 4, LABEL_W, 20, -1);
                 c = make(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, x + LABEL_W, y + 1, CONTROL_W, 22, id,
                          WS_EX_CLIENTEDGE);
                 if (c && f.kind == FieldKind::hotkey) {
                   SetPropW(c, OLD_PROC, reinterpret_cast<HANDLE>(GetWindowLongPtrW(c, GWLP_WNDPROC)));
                   SetWindowLongPtrW(c, GWLP_WNDPROC,
                                     reinterpret_cast<LONG_PTR>(&SettingsWindow::hotkey_proc));
                 }
                 break;
             }
             if (!c) ok = false;
             controls_[f.key] = c;
             y += ROW;
             if (const std::string help = field_help(f.key); !help.empty()) {
               const std::wstring text = utf8_to_wide(help);
               const int hh = help_height(dc, text);
               HWND line = make(L"STATIC", text.c_str(), SS_NOPREFIX, x, y - 2, BOX_W - 2 * INNER, hh, -1);
               if (!line) ok = false;
               helps_[f.key] = line;
               help_lines_.insert(line);
               y += hh + 4;
             }
           }
           return ok;
         }});
  }
  // Sections other parts add: the same boxes, their insides their own.
  for (std::size_t k = 0; k < sections_.size(); ++k) {
    SettingsSection &section = *sections_[k];
    const int inner = section.height(BOX_W - 2 * INNER);
    const int first_id = FIRST_SECTION_ID + 100 * static_cast<int>(k);
    boxes.push_back({section.title(), BOX_TOP + inner + BOX_BOTTOM, [&, inner, first_id](int bx, int by) {
                       const RECT at{bx + INNER, by + BOX_TOP, bx + BOX_W - INNER, by + BOX_TOP + inner};
                       return section.create(hwnd_, at, first_id, font);
                     }});
  }
  // Tallest boxes first, each into the shortest column so far, so the window stays low; inside a column
  // the boxes keep the form's order.
  std::vector<std::size_t> order(boxes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return boxes[a].height > boxes[b].height; });
  std::vector<int> column_of(boxes.size());
  int column_h[COLUMNS] = {};
  for (const std::size_t i : order) {
    const int col = static_cast<int>(std::min_element(column_h, column_h + COLUMNS) - column_h);
    column_of[i] = col;
    column_h[col] += boxes[i].height + GAP;
  }
  bool ok = true;
  int column_y[COLUMNS] = {};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box &box = boxes[i];
    const int col = column_of[i];
    const int x = MARGIN + col * (BOX_W + GAP), y = MARGIN + column_y[col];
    HWND g = make(L"BUTTON", box.title.c_str(), BS_GROUPBOX, x, y, BOX_W, box.height, -1);
    if (!g) ok = false;
    groups_[wide_to_utf8(box.title)] = g;
    if (!box.make(x, y)) ok = false;
    column_y[col] += box.height + GAP;
  }
  SelectObject(dc, old_font);
  ReleaseDC(hwnd_, dc);
  const int content_h = *std::max_element(column_h, column_h + COLUMNS);
  const int width = 2 * MARGIN + COLUMNS * BOX_W + (COLUMNS - 1) * GAP;
  const int by = MARGIN + content_h + 2;
  HWND reset_b = make(L"BUTTON", utf8_to_wide(i18n::tr("settings.reset")).c_str(), WS_TABSTOP, MARGIN, by,
                      130, 26, RESET_ID);
  status_line_ =
      make(L"STATIC", L"", SS_NOPREFIX, MARGIN + 142, by + 4, width - 2 * MARGIN - 142 - 190, 36, -1);
  HWND apply_b = make(L"BUTTON", utf8_to_wide(i18n::tr("settings.apply")).c_str(),
                      WS_TABSTOP | BS_DEFPUSHBUTTON, width - MARGIN - 180, by, 85, 26, APPLY_ID);
  HWND close_b = make(L"BUTTON", utf8_to_wide(i18n::tr("settings.close")).c_str(), WS_TABSTOP,
                      width - MARGIN - 85, by, 85, 26, CLOSE_ID);
  if (!reset_b || !status_line_ || !apply_b || !close_b) ok = false;
  RECT want{0, 0, width, by + BUTTONS_H};
  AdjustWindowRectEx(&want, static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)), FALSE, WS_EX_TOPMOST);
  SetWindowPos(hwnd_, nullptr, 0, 0, want.right - want.left, want.bottom - want.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return ok;
}

void SettingsWindow::fill(const Json &settings) {
  filling_ = true;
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
    if (HWND sw = swatch(f.key)) InvalidateRect(sw, nullptr, TRUE);
  }
  filling_ = false;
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
  KillTimer(hwnd_, TIMER_PREVIEW);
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
  previewed_ = false;
  if (cb_.applied) cb_.applied(settings_);
  fill(settings_);  // a new theme's colours, canonical hotkeys, refused entries back to what they are
  return r.errors.empty();
}

bool SettingsWindow::reset() {
  if (!hwnd_) return false;
  fill(form_defaults(settings_));
  return apply();
}

void SettingsWindow::changed() {
  if (filling_ || !hwnd_ || !cb_.preview) return;
  // Typing a number sends a change per key: the preview waits for a pause.
  SetTimer(hwnd_, TIMER_PREVIEW, 150, nullptr);
}

const std::string *SettingsWindow::key_of_swatch(HWND h) const {
  for (const auto &[key, sw] : swatches_)
    if (sw == h) return &key;
  return nullptr;
}

void SettingsWindow::pick_colour(const std::string &key, COLORREF colour) {
  HWND c = control(key);
  if (!c) return;
  const std::string text = picked_colour(wide_to_utf8(window_text(c)),
                                         Rgb{GetRValue(colour), GetGValue(colour), GetBValue(colour)});
  SetWindowTextW(c, utf8_to_wide(text).c_str());  // its change notice redraws the swatch
  if (HWND sw = swatch(key)) InvalidateRect(sw, nullptr, TRUE);
}

void SettingsWindow::choose_colour(const std::string &key) {
  HWND c = control(key);
  if (!c) return;
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = hwnd_;
  cc.lpCustColors = custom_;
  cc.Flags = CC_FULLOPEN | CC_ANYCOLOR;
  if (const auto rgb = swatch_colour(wide_to_utf8(window_text(c)))) {
    cc.rgbResult = RGB(rgb->r, rgb->g, rgb->b);
    cc.Flags |= CC_RGBINIT;
  }
  if (ChooseColorW(&cc)) pick_colour(key, cc.rgbResult);
}

bool SettingsWindow::dialog_message(MSG &msg) {
  return hwnd_ && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd)) && IsDialogMessageW(hwnd_, &msg);
}

void SettingsWindow::close() {
  if (!hwnd_) return;
  HWND h = hwnd_;
  KillTimer(h, TIMER_PREVIEW);
  // Closed without Apply: the overlay goes back to the settings in force.
  if (previewed_ && cb_.preview) cb_.preview(settings_);
  previewed_ = false;
  hwnd_ = nullptr;
  controls_.clear();
  swatches_.clear();
  helps_.clear();
  groups_.clear();
  help_lines_.clear();
  status_line_ = nullptr;
  DestroyWindow(h);
  for (const auto &section : sections_) section->closed();
}

LRESULT CALLBACK SettingsWindow::wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams));
  }
  auto *self = reinterpret_cast<SettingsWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && self->hwnd_ == hwnd) return self->handle(msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT SettingsWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wp), code = HIWORD(wp);
      if (id == APPLY_ID || id == IDOK) {
        apply();
        return 0;
      }
      if (id == CLOSE_ID || id == IDCANCEL) {
        close();
        return 0;
      }
      if (id == RESET_ID) {
        reset();
        return 0;
      }
      if (id >= FIRST_SECTION_ID) {
        const auto k = static_cast<std::size_t>((id - FIRST_SECTION_ID) / 100);
        if (k < sections_.size() && sections_[k]->command(id, code, reinterpret_cast<HWND>(lp))) return 0;
        break;
      }
      if (id >= FIRST_SWATCH_ID) {
        if (const std::string *key = key_of_swatch(reinterpret_cast<HWND>(lp)))
          choose_colour(std::string(*key));
        return 0;
      }
      if (id >= FIRST_FIELD_ID && (code == EN_CHANGE || code == BN_CLICKED || code == CBN_SELCHANGE)) {
        const auto i = static_cast<std::size_t>(id - FIRST_FIELD_ID);
        if (i < settings_fields().size())
          if (HWND sw = swatch(settings_fields()[i].key)) InvalidateRect(sw, nullptr, TRUE);
        changed();
        return 0;
      }
      break;
    }
    case WM_TIMER:
      if (wp == TIMER_PREVIEW) {
        KillTimer(hwnd_, TIMER_PREVIEW);
        if (cb_.preview) {
          previewed_ = true;
          cb_.preview(apply_form(settings_, entries()).settings);
        }
        return 0;
      }
      break;
    case WM_DRAWITEM: {
      // A swatch: the colour its field names, or a cross while the text is no colour.
      const auto *di = reinterpret_cast<const DRAWITEMSTRUCT *>(lp);
      const std::string *key = key_of_swatch(di->hwndItem);
      if (!key) break;
      HWND c = control(*key);
      const auto rgb = c ? swatch_colour(wide_to_utf8(window_text(c))) : std::nullopt;
      RECT r = di->rcItem;
      FillRect(di->hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
      InflateRect(&r, -2, -2);
      if (rgb) {
        HBRUSH b = CreateSolidBrush(RGB(rgb->r, rgb->g, rgb->b));
        FillRect(di->hDC, &r, b);
        DeleteObject(b);
      } else {
        MoveToEx(di->hDC, r.left, r.top, nullptr);
        LineTo(di->hDC, r.right, r.bottom);
        MoveToEx(di->hDC, r.right, r.top, nullptr);
        LineTo(di->hDC, r.left, r.bottom);
      }
      FrameRect(di->hDC, &r, GetSysColorBrush(COLOR_BTNSHADOW));
      if (di->itemState & ODS_FOCUS) DrawFocusRect(di->hDC, &di->rcItem);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      if (help_lines_.count(reinterpret_cast<HWND>(lp))) {
        const auto dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_CLOSE:
      close();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace veskar::overlay::ui
