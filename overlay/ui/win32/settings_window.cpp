/*
 * Puts up the settings window, a form generated from settings_fields() and settings_sections() and
 * arranged in columns for the DPI and work area of its monitor. open() keeps the given settings,
 * creates the window, has build() make the controls and fill() put the field texts in. An edit
 * restarts a short timer whose end sends a preview to the owner; apply() turns the entries into
 * the new settings_ and reports them, while close() takes an unapplied preview back. A new
 * language, DPI or work area goes through remake(), which saves the entries, destroys the controls
 * and builds them again. Controls are found by field key through maps that hold good just between
 * build() and destroy_controls().
 */
#include "ui/win32/settings_window.h"

#include <commdlg.h>

#include <algorithm>

#include "core/i18n/tr.h"
#include "ui/core/hotkey.h"
#include "ui/core/settings_form.h"
#include "ui/win32/dialog_class.h"
#include "veskar/utf.h"

namespace veskar::overlay::ui {
namespace {

constexpr wchar_t CLASS_NAME[] = L"VeskarSettings";
constexpr wchar_t PAGE_CLASS[] = L"VeskarSettingsPage";
// The layout in px at 96 DPI, scaled to the window's. Sections as group boxes in up to MAX_COLUMNS columns.
constexpr int MAX_COLUMNS = 3, ROW = 26, LABEL_W = 140, CONTROL_W = 150, INNER = 10, MARGIN = 12, GAP = 10;
constexpr int BOX_TOP = 20, BOX_BOTTOM = 8, SWATCH = 22;
constexpr int BUTTONS_H = 44;
// The window property under which a hotkey field keeps the window procedure it had before
// hotkey_proc took its place.
constexpr wchar_t OLD_PROC[] = L"VeskarOldProc";

// Does not return 0: a missing device context or a nonsensical answer counts as 96. font_for()
// divides by the result, so this has to hold.
int system_dpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// The newer DPI functions are looked up by name in this module, so the program still starts on a
// Windows that lacks them. The handle is not counted and must not be freed.
HMODULE user32() {
  return GetModuleHandleW(L"user32.dll");
}

// The DPI of the monitor the window is on where the system tells it per window, the system's otherwise.
int dpi_of(HWND h) {
  using GetDpi = UINT(WINAPI *)(HWND);
  static const auto get =
      reinterpret_cast<GetDpi>(reinterpret_cast<void *>(GetProcAddress(user32(), "GetDpiForWindow")));
  // GetDpiForWindow answers 0 for an invalid window, which leads to the system's DPI just as a
  // missing function does.
  const UINT dpi = get && h ? get(h) : 0;
  return dpi ? static_cast<int>(dpi) : system_dpi();
}

// A system metric at `dpi`: a per-monitor aware window's scroll bars and frame follow its monitor.
int metric_at(int index, int dpi) {
  using ForDpi = int(WINAPI *)(int, UINT);
  static const auto get =
      reinterpret_cast<ForDpi>(reinterpret_cast<void *>(GetProcAddress(user32(), "GetSystemMetricsForDpi")));
  return get ? get(index, static_cast<UINT>(dpi)) : GetSystemMetrics(index);
}

// Grows a client rectangle into the window rectangle around it; FALSE stands for no menu bar. If
// the per-DPI function is missing or fails, the frame is reckoned by the plain call. An empty
// rectangle passed in comes back as the bare frame, which is how build() gets its thickness.
void frame_at(RECT &r, DWORD style, DWORD ex_style, int dpi) {
  using ForDpi = BOOL(WINAPI *)(RECT *, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = reinterpret_cast<ForDpi>(
      reinterpret_cast<void *>(GetProcAddress(user32(), "AdjustWindowRectExForDpi")));
  if (!adjust || !adjust(&r, style, FALSE, ex_style, static_cast<UINT>(dpi)))
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
}

// The window and its controls are made per-monitor DPI aware whatever the rest of the process is, so
// that they are laid out for the DPI they are shown at rather than stretched by the system.
class PerMonitorAware {
 public:
  PerMonitorAware() {
    // The call hands back the context it replaced, or null if it failed; with null the destructor
    // has nothing to restore. set_ has its value here because member initialisers run before the
    // constructor's body.
    if (set_) old_ = set_(reinterpret_cast<HANDLE>(-4) /* PER_MONITOR_AWARE_V2 */);
  }
  // Windows keep the awareness they were created with, so the thread can go back to its former one
  // at the end of the scope.
  ~PerMonitorAware() {
    if (set_ && old_) set_(old_);
  }
  // A copy would restore the old context a second time, perhaps in the middle of another scope.
  PerMonitorAware(const PerMonitorAware &) = delete;
  PerMonitorAware &operator=(const PerMonitorAware &) = delete;

 private:
  using SetCtx = HANDLE(WINAPI *)(HANDLE);
  SetCtx set_ = reinterpret_cast<SetCtx>(
      reinterpret_cast<void *>(GetProcAddress(user32(), "SetThreadDpiAwarenessContext")));
  HANDLE old_ = nullptr;
};

// The part of the monitor that taskbars and docked bars leave free. The primary monitor's is also what
// SPI_GETWORKAREA says, and some systems (Wine) keep a work area set by a shell only there: the smaller
// of the two.
RECT work_area_of(HMONITOR mon) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // Starts as the whole primary screen, so that there is a usable rectangle even if the
  // SPI_GETWORKAREA call fails.
  RECT spi{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const bool has_spi = SystemParametersInfoW(SPI_GETWORKAREA, 0, &spi, 0);
  if (!mon || !GetMonitorInfoW(mon, &info)) return spi;
  RECT both{};
  // With rcWork 1920 x 1080 and an SPI area of 1920 x 1040 the result is 1920 x 1040.
  // IntersectRect returns false when the two do not overlap, and then the monitor's own area is
  // taken.
  if ((info.dwFlags & MONITORINFOF_PRIMARY) && has_spi && IntersectRect(&both, &info.rcWork, &spi))
    return both;
  return info.rcWork;
}

// The stock dialog face at `dpi` (the stock font itself is made for the system's DPI).
HFONT font_for(int dpi) {
  LOGFONTW lf{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
  // MulDiv keeps the sign, which matters because a negative height means character height: -12 at
  // a system DPI of 96 becomes -18 at 144. The caller owns the new font; build() keeps it in font_
  // and destroy_controls() deletes it.
  lf.lfHeight = MulDiv(lf.lfHeight, dpi, system_dpi());
  return CreateFontIndirectW(&lf);
}

std::wstring window_text(HWND h) {
  const int n = GetWindowTextLengthW(h);
  // One character more for the terminating null that GetWindowTextW writes. The reported length
  // may exceed the real one, so the string is then cut to the count actually copied.
  std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
  w.resize(static_cast<std::size_t>(GetWindowTextW(h, w.data(), n + 1)));
  return w;
}

// GetKeyState sets the high bit of a key that is down, which makes the value negative. It tells
// the state as of the message being handled, so the modifiers match the key press in hotkey_proc.
std::uint32_t held_modifiers() {
  std::uint32_t m = 0;
  if (GetKeyState(VK_CONTROL) < 0) m |= MOD_CONTROL_BIT;
  if (GetKeyState(VK_MENU) < 0) m |= MOD_ALT_BIT;
  if (GetKeyState(VK_SHIFT) < 0) m |= MOD_SHIFT_BIT;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) m |= MOD_WIN_BIT;
  return m;
}

// The height a grey line of explanation takes in a box, wrapped to its width.
int help_height(HDC dc, const std::wstring &text, int width) {
  // DT_CALCRECT measures without drawing, in whatever font is selected into dc, so the caller
  // selects the form's font first. DT_NOPREFIX counts an ampersand as a character, as the
  // SS_NOPREFIX label shows it.
  RECT r{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  return r.bottom - r.top;
}

// Null both for an unknown key and for a control that could not be created, since build() stores
// failed handles too. Callers test the result.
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
HWND SettingsWindow::label(const std::string &key) const {
  return find(labels_, key);
}
// Buttons are stored at their id less one; an id outside APPLY_ID to RESET_ID gives null instead
// of reading past the array.
HWND SettingsWindow::button(int id) const {
  return id >= APPLY_ID && id <= RESET_ID ? buttons_[id - 1] : nullptr;
}
HWND SettingsWindow::help(const std::string &key) const {
  return find(helps_, key);
}
HWND SettingsWindow::group(const std::string &title) const {
  return find(groups_, title);
}

// Takes ownership. The place in sections_ decides the section's range of control ids, and the
// section appears with the next build().
void SettingsWindow::add_section(std::unique_ptr<SettingsSection> section) {
  sections_.push_back(std::move(section));
}

// A hotkey field shows the combination pressed in it instead of the characters typed.
LRESULT CALLBACK SettingsWindow::hotkey_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Read before the switch, because WM_NCDESTROY removes the property and the message must still
  // reach the old procedure.
  const auto old = reinterpret_cast<WNDPROC>(GetPropW(h, OLD_PROC));
  switch (msg) {
    case WM_GETDLGCODE:
      if (wp == VK_TAB) break;  // Tab still moves to the next field
      // Without this the dialog handling in dialog_message() would take Enter, Escape and the
      // arrows for itself, and they could not be bound.
      return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      // An empty result means the keys make no binding, and the field keeps what it shows. The key
      // is swallowed in both cases. Setting the text sends EN_CHANGE, so a captured hotkey is
      // previewed like a typed entry.
      const std::string text = capture_binding(held_modifiers(), static_cast<std::uint32_t>(wp));
      if (!text.empty()) SetWindowTextW(h, utf8_to_wide(text).c_str());
      return 0;
    }
    // The characters belonging to a key press come as messages of their own; passed on, they would
    // be typed into the edit after the combination.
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
  // Already open: the same window is refilled with the new settings, which replaces unapplied
  // entries, and brought to the front.
  if (hwnd_) {
    fill(settings_);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
    return true;
  }
  const HINSTANCE inst = GetModuleHandleW(nullptr);
  if (!register_dialog_class(CLASS_NAME, &SettingsWindow::wndproc) ||
      !register_dialog_class(PAGE_CLASS, &SettingsWindow::page_proc)) {
    if (cb_.log) cb_.log("settings class: error " + std::to_string(GetLastError()));
    return false;
  }
  // Made on the monitor the player is looking at (the pointer's: he just chose "Settings"), so that the
  // layout takes that monitor's DPI and work area.
  POINT at{};
  // If the pointer cannot be read, the point stays at 0, 0, and the primary monitor is used.
  GetCursorPos(&at);
  const RECT work = work_area_of(MonitorFromPoint(at, MONITOR_DEFAULTTOPRIMARY));
  // Lives until open() returns, so the controls made by build() are created under the same
  // awareness as the window.
  const PerMonitorAware aware;
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // Created hidden, with a provisional 400 x 300 size, in the corner of the chosen monitor's work
  // area. The place matters: build() reads the DPI and the work area from the monitor the window
  // is on, and sets the final size itself. The last argument reaches wndproc in WM_NCCREATE.
  HWND h = CreateWindowExW(WS_EX_TOPMOST | WS_EX_CONTROLPARENT, CLASS_NAME,
                           utf8_to_wide(i18n::tr("settings.title")).c_str(), style, work.left, work.top, 400,
                           300, nullptr, nullptr, inst, this);
  if (!h) {
    if (cb_.log) cb_.log("settings window: error " + std::to_string(GetLastError()));
    return false;
  }
  // Until this is set, wndproc and page_proc leave messages to the system, so none sent during
  // creation reaches handle(). build() needs it as the parent of what it makes.
  hwnd_ = h;
  scroll_ = 0;
  shown_ = Shown::nothing;
  if (!build(true)) {
    if (cb_.log) cb_.log("settings controls: error " + std::to_string(GetLastError()));
    close();
    return false;
  }
  fill(settings_);
  ShowWindow(h, SW_SHOWNORMAL);
  SetForegroundWindow(h);
  return true;
}

// Works in two passes: boxes are first measured and spread over columns, which fixes the sizes of
// window, page and sheet, then their controls are created. It expects no controls to exist, since
// it overwrites the stored handles. On failure it returns false but leaves what was made recorded,
// so that destroy_controls() can clear it away.
bool SettingsWindow::build(bool centre) {
  const HINSTANCE inst = GetModuleHandleW(nullptr);
  dpi_ = dpi_of(hwnd_);
  const int dpi = dpi_;
  // Scales a length from 96 DPI: ROW, 26, is 39 at 144 DPI.
  auto px = [dpi](int v) { return MulDiv(v, dpi, 96); };
  if (font_) DeleteObject(font_);
  font_ = font_for(dpi);
  // The stock font stands in if creation failed. It is kept out of font_, because font_ is deleted
  // later.
  const HFONT font = font_ ? font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // For a child window the menu argument carries the control id that comes back in WM_COMMAND; -1
  // marks controls whose commands are not looked at. Without WM_SETFONT the control would draw in
  // the system font, and the measured text heights would not fit.
  auto make_in = [&](HWND parent, const wchar_t *cls, const wchar_t *text, DWORD st, int x, int y, int w,
                     int hh, int id, DWORD ex = 0) {
    HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | st, x, y, w, hh, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
  };
  const int row = px(ROW), label_w = px(LABEL_W), control_w = px(CONTROL_W), inner_m = px(INNER);
  // At 96 DPI a box is 140 + 150 + 2 * 10 = 310 wide.
  const int margin = px(MARGIN), gap = px(GAP), box_w = label_w + control_w + 2 * inner_m;
  const int box_top = px(BOX_TOP), box_bottom = px(BOX_BOTTOM), swatch = px(SWATCH),
            buttons_h = px(BUTTONS_H);
  const int line_h = px(22), text_h = px(20);
  HDC dc = GetDC(hwnd_);
  // Stays selected until the boxes have been filled, because their make functions measure the help
  // texts again.
  HGDIOBJ old_font = SelectObject(dc, font);
  const auto &fields = settings_fields();
  // The field's index in settings_fields(), found by key. It is added to FIRST_FIELD_ID and
  // FIRST_SWATCH_ID, and handle() subtracts it again to find the field. A key not in the list
  // would give the list's size, which handle() refuses.
  auto place_of = [&](const Field &f) {
    return static_cast<int>(std::find_if(fields.begin(), fields.end(),
                                         [&](const Field &g) { return std::string(g.key) == f.key; }) -
                            fields.begin());
  };
  // The sheet the sections go on; made first so that the boxes can be made on it once placed.
  HWND &sheet = sheet_;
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
      // A row per field, plus its help text and 4 px. Three fields without help give 78 at 96 DPI,
      // and the box is 20 + 78 + 8 = 106 high. The make function below must advance y by the same
      // amounts, or the contents would not fit the frame.
      inner += row;
      if (const std::string help = field_help(f.key); !help.empty())
        inner += help_height(dc, utf8_to_wide(help), box_w - 2 * inner_m) + px(4);
    }
    // The function runs later, when the sheet exists and the box has its place. It refers to
    // locals of build() and to sheet_ through a reference, so it sees the handle made in the
    // meantime but must not outlive this call.
    boxes.push_back(
        {utf8_to_wide(section.title), box_top + inner + box_bottom, [&, &section = section](int bx, int by) {
           auto make = [&](auto... a) { return make_in(sheet, a...); };
           bool ok = true;
           int y = by + box_top;
           const int x = bx + inner_m;
           for (const Field &f : section.fields) {
             const int i = place_of(f);
             const int id = FIRST_FIELD_ID + i;
             const std::wstring label = utf8_to_wide(field_label(f));
             HWND c = nullptr, l = nullptr;
             // Centres both in the row. At 96 DPI the label starts 4 px down and the control 2 px
             // down, which brings the label's text level with the text inside the edit's border.
             const int label_y = y + (row - text_h) / 2 + px(1), control_y = y + (row - line_h) / 2;
             switch (f.kind) {
               case FieldKind::toggle:
                 // A check box carries its own text, so control() and label() return the same
                 // window for a toggle.
                 c = l = make(L"BUTTON", label.c_str(), WS_TABSTOP | BS_AUTOCHECKBOX, x, control_y,
                              label_w + control_w, line_h, id, 0);
                 break;
               case FieldKind::choice:
                 l = make(L"STATIC", label.c_str(), 0, x, label_y, label_w, text_h, -1, 0);
                 // For a combo box the height includes the dropped-down list, hence 200 rather
                 // than a row's height. The items go in unsorted in the order of f.choices, since
                 // show_entries() and entries() use the list index as the index into it.
                 c = make(L"COMBOBOX", L"", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, x + label_w,
                          control_y - px(1), control_w, px(200), id, 0);
                 for (const std::string &choice : f.choices)
                   if (c)
                     SendMessageW(c, CB_ADDSTRING, 0,
                                  reinterpret_cast<LPARAM>(utf8_to_wide(choice_text(f, choice)).c_str()));
                 break;
               case FieldKind::colour: {
                 l = make(L"STATIC", label.c_str(), 0, x, label_y, label_w, text_h, -1, 0);
                 // The edit gives up room for the swatch and a 6 px gap: 150 - 22 - 6 = 122 at 96
                 // DPI.
                 c = make(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, x + label_w, control_y,
                          control_w - swatch - px(6), line_h, id, WS_EX_CLIENTEDGE);
                 HWND sw = make(L"BUTTON", L"", WS_TABSTOP | BS_OWNERDRAW, x + label_w + control_w - swatch,
                                control_y, swatch, line_h, FIRST_SWATCH_ID + i, 0);
                 if (!sw) ok = false;
                 swatches_[f.key] = sw;
                 break;
               }
               default:
                 l = make(L"STATIC", label.c_str(), 0, x, label_y, label_w, text_h, -1, 0);
                 c = make(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, x + label_w, control_y, control_w,
                          line_h, id, WS_EX_CLIENTEDGE);
                 if (c && f.kind == FieldKind::hotkey) {
                   // The property is set before the procedure is replaced, because hotkey_proc
                   // looks it up from its first message on.
                   SetPropW(c, OLD_PROC, reinterpret_cast<HANDLE>(GetWindowLongPtrW(c, GWLP_WNDPROC)));
                   SetWindowLongPtrW(c, GWLP_WNDPROC,
                                     reinterpret_cast<LONG_PTR>(&SettingsWindow::hotkey_proc));
                 }
                 break;
             }
             if (!c || !l) ok = false;
             controls_[f.key] = c;
             labels_[f.key] = l;
             y += row;
             if (const std::string help = field_help(f.key); !help.empty()) {
               const std::wstring text = utf8_to_wide(help);
               const int hh = help_height(dc, text, box_w - 2 * inner_m);
               HWND line =
                   make(L"STATIC", text.c_str(), SS_NOPREFIX, x, y - px(2), box_w - 2 * inner_m, hh, -1, 0);
               if (!line) ok = false;
               helps_[f.key] = line;
               // Remembered so that WM_CTLCOLORSTATIC can tell these lines from ordinary labels
               // and paint them grey.
               help_lines_.insert(line);
               y += hh + px(4);
             }
           }
           return ok;
         }});
  }
  // Sections other parts add: the same boxes, their insides their own.
  for (std::size_t k = 0; k < sections_.size(); ++k) {
    SettingsSection &section = *sections_[k];
    const int inner = section.height(box_w - 2 * inner_m, dpi);
    // Each section gets 100 ids: the third one, k = 2, has FIRST_SECTION_ID + 200 to + 299. A
    // section must stay within them, because handle() finds the section by dividing.
    const int first_id = FIRST_SECTION_ID + 100 * static_cast<int>(k);
    // inner and first_id are copied because they are gone by the time the function runs; the
    // section itself lives on in sections_.
    boxes.push_back({section.title(), box_top + inner + box_bottom, [&, inner, first_id](int bx, int by) {
                       const RECT at{bx + inner_m, by + box_top, bx + box_w - inner_m, by + box_top + inner};
                       return section.create(sheet, at, first_id, font, dpi);
                     }});
  }

  // Tallest boxes first, each into the shortest column so far, so the window stays low; inside a column
  // the boxes keep the form's order.
  std::vector<std::size_t> order(boxes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return boxes[a].height > boxes[b].height; });
  // Assigns each box a column and returns the tallest column's height without its last gap.
  // Heights 300, 200 and 150 in two columns with gap 10: 300 goes left, 200 right (310 against
  // 210), 150 right as well (370), and the result is 360.
  auto spread = [&](int columns, std::vector<int> &column_of) {
    std::vector<int> column_h(static_cast<std::size_t>(columns), 0);
    column_of.assign(boxes.size(), 0);
    for (const std::size_t i : order) {
      const auto col =
          static_cast<std::size_t>(std::min_element(column_h.begin(), column_h.end()) - column_h.begin());
      column_of[i] = static_cast<int>(col);
      column_h[col] += boxes[i].height + gap;
    }
    return *std::max_element(column_h.begin(), column_h.end()) - gap;
  };

  // The most columns the work area's width takes; then as high as the content, or the work area and a
  // scroll bar.
  const RECT work = work_area_of(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
  const int work_w = work.right - work.left, work_h = work.bottom - work.top;
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE));
  RECT frame{0, 0, 0, 0};
  frame_at(frame, style, ex_style, dpi);
  const int frame_w = frame.right - frame.left, frame_h = frame.bottom - frame.top;
  const int bar_w = metric_at(SM_CXVSCROLL, dpi);
  std::vector<int> column_of;
  int columns = MAX_COLUMNS, content_w = 0, content_h = 0;
  bool scrolls = false;
  // Fewer columns make the content higher, so the need for a scroll bar, and the width it takes,
  // is worked out again each round. At 96 DPI three columns need 974 px, two 654 and one 334, so a
  // work area 900 wide gets two. One column is accepted even if too wide; the client width is then
  // cut to the work area.
  for (;; --columns) {
    content_h = margin + spread(columns, column_of) + px(2);
    content_w = 2 * margin + columns * box_w + (columns - 1) * gap;
    scrolls = frame_h + content_h + buttons_h > work_h;
    if (columns == 1 || frame_w + content_w + (scrolls ? bar_w : 0) <= work_w) break;
  }
  const int client_w = std::min(content_w + (scrolls ? bar_w : 0), work_w - frame_w);
  const int client_h = scrolls ? work_h - frame_h : content_h + buttons_h;
  const int page_h = client_h - buttons_h;

  // The page is the visible part and carries the scroll bar. WS_EX_CONTROLPARENT here and on the
  // sheet lets Tab find its way into the controls nested inside them.
  page_ = CreateWindowExW(WS_EX_CONTROLPARENT, PAGE_CLASS, L"",
                          WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | (scrolls ? WS_VSCROLL : 0), 0, 0,
                          client_w, page_h, hwnd_, nullptr, inst, this);
  // As large as the whole content and clipped by the page; scrolling moves this one window and its
  // controls go along.
  sheet_ = page_ ? CreateWindowExW(WS_EX_CONTROLPARENT, PAGE_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0,
                                   content_w, content_h, page_, nullptr, inst, this)
                 : nullptr;
  bool ok = page_ && sheet_;
  std::vector<int> column_y(static_cast<std::size_t>(columns), 0);
  // Goes in form order, not by height, so that reading order and Tab order follow the form.
  // Filling stops at the first box that fails.
  for (std::size_t i = 0; ok && i < boxes.size(); ++i) {
    const Box &box = boxes[i];
    const auto col = static_cast<std::size_t>(column_of[i]);
    const int x = margin + static_cast<int>(col) * (box_w + gap), y = margin + column_y[col];
    HWND g = make_in(sheet_, L"BUTTON", box.title.c_str(), BS_GROUPBOX, x, y, box_w, box.height, -1);
    if (!g) ok = false;
    groups_[wide_to_utf8(box.title)] = g;
    if (!box.make(x, y)) ok = false;
    column_y[col] += box.height + gap;
  }
  // After the boxes, which still measured with this device context; the old font goes back in
  // before it is released.
  SelectObject(dc, old_font);
  ReleaseDC(hwnd_, dc);

  // The buttons' strip, under the page: always in view.
  const int by = page_h + px(2), button_h = px(26), button_w = px(85), reset_w = px(130);
  const int right = client_w - margin;
  buttons_[RESET_ID - 1] = make_in(hwnd_, L"BUTTON", utf8_to_wide(i18n::tr("settings.reset")).c_str(),
                                   WS_TABSTOP, margin, by, reset_w, button_h, RESET_ID);
  // Takes what is left between Reset and Apply, with a floor of 0 for a narrow window. With a
  // client width of 654 at 96 DPI: 642 - 170 - 10 - 154 - 10 = 298.
  status_line_ = make_in(hwnd_, L"STATIC", L"", SS_NOPREFIX, margin + reset_w + px(12), by + px(4),
                         std::max(0, right - 2 * button_w - px(10) - (margin + reset_w + px(12)) - px(10)),
                         buttons_h - px(8), -1);
  buttons_[APPLY_ID - 1] =
      make_in(hwnd_, L"BUTTON", utf8_to_wide(i18n::tr("settings.apply")).c_str(),
              WS_TABSTOP | BS_DEFPUSHBUTTON, right - 2 * button_w - px(10), by, button_w, button_h, APPLY_ID);
  buttons_[CLOSE_ID - 1] = make_in(hwnd_, L"BUTTON", utf8_to_wide(i18n::tr("settings.close")).c_str(),
                                   WS_TABSTOP, right - button_w, by, button_w, button_h, CLOSE_ID);
  for (HWND b : buttons_)
    if (!b) ok = false;
  if (!status_line_) ok = false;

  scroll_max_ = std::max(0, content_h - page_h);
  if (page_ && scrolls) {
    // The system lets the thumb go as far as nMax - nPage + 1, which here is content_h - page_h,
    // the same limit as scroll_max_.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, content_h - 1, static_cast<UINT>(page_h), 0, 0};
    SetScrollInfo(page_, SB_VERT, &si, FALSE);
  }
  // After a remake the former position may lie beyond the new end; this limits it and moves the
  // new sheet there.
  scroll_to(scroll_);

  // Wholly inside the work area: centred when it opens, else where it was, moved in as far as needed.
  const int w = client_w + frame_w, h = client_h + frame_h;
  RECT now{};
  GetWindowRect(hwnd_, &now);
  int x = centre ? work.left + (work_w - w) / 2 : now.left,
      y = centre ? work.top + (work_h - h) / 2 : now.top;
  // The left and top limits are applied last, so a window larger than the work area keeps its
  // title bar in view and runs over at the right or bottom.
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  SetWindowPos(hwnd_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  return ok;
}

// The controls made anew (a new language, DPI or work area): what the player typed, the focus and the
// scroll position kept.
void SettingsWindow::remake() {
  if (!hwnd_) return;
  const PerMonitorAware aware;
  // Entries and focus are read while the old controls still exist; afterwards neither could be
  // recovered.
  const std::map<std::string, std::string> typed = entries();
  std::string focused;
  for (const auto &[key, c] : controls_)
    if (c && c == GetFocus()) focused = key;
  const bool was_previewed = previewed_;
  destroy_controls();
  SetWindowTextW(hwnd_, utf8_to_wide(i18n::tr("settings.title")).c_str());
  if (!build(false) && cb_.log) cb_.log("settings controls: error " + std::to_string(GetLastError()));
  // Shows the saved texts and not settings_, so edits not yet applied survive. It sends no preview
  // by itself, hence the comparison below.
  show_entries(typed);
  previewed_ = was_previewed;
  // Unapplied edits: their preview (perhaps still waiting when the controls went) is shown again.
  for (const Field &f : settings_fields()) {
    const auto it = typed.find(f.key);
    if (it != typed.end() && it->second != field_text(f, settings_)) {
      changed();
      break;
    }
  }
  show_status();
  if (HWND c = control(focused)) {
    SetFocus(c);
    scroll_into_view(c);
  }
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void SettingsWindow::retext() {
  // Posted, so that the controls are not destroyed while a message handler of one of them may
  // still be running.
  if (hwnd_) PostMessageW(hwnd_, WM_REMAKE, 0, 0);
}

void SettingsWindow::destroy_controls() {
  // A preview firing after the controls are gone would find no entries to read.
  KillTimer(hwnd_, TIMER_PREVIEW);
  // The sections first: their panels sit on the sheet and go with it.
  for (const auto &section : sections_) section->closed();
  for (HWND &b : buttons_) {
    if (b) DestroyWindow(b);
    b = nullptr;
  }
  if (status_line_) DestroyWindow(status_line_);
  // Destroys the sheet and the controls on it as well. The maps are emptied afterwards because
  // their handles no longer name windows.
  if (page_) DestroyWindow(page_);
  page_ = sheet_ = status_line_ = nullptr;
  controls_.clear();
  labels_.clear();
  swatches_.clear();
  helps_.clear();
  groups_.clear();
  help_lines_.clear();
  // After the controls that used it are gone.
  if (font_) DeleteObject(font_);
  font_ = nullptr;
}

void SettingsWindow::scroll_to(int y) {
  // The one place that limits the position, so callers may pass values out of range: with
  // scroll_max_ 200, a request for 250 puts the sheet's top at -200. The position is kept even
  // while there is no sheet.
  scroll_ = std::max(0, std::min(y, scroll_max_));
  if (!sheet_) return;
  SetScrollPos(page_, SB_VERT, scroll_, TRUE);
  SetWindowPos(sheet_, nullptr, 0, -scroll_, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Three rows a notch, as lists scroll; a fine-grained wheel's part notches add up.
void SettingsWindow::scroll_by_wheel(int delta) {
  // WHEEL_DELTA is 120: three messages of 50 make 150, which scrolls one notch and keeps 30.
  // Division cuts toward zero, so turning the other way works alike. A positive delta means away
  // from the user and lowers the position.
  wheel_rest_ += delta;
  const int notches = wheel_rest_ / WHEEL_DELTA;
  wheel_rest_ -= notches * WHEEL_DELTA;
  scroll_to(scroll_ - notches * 3 * MulDiv(ROW, dpi_, 96));
}

void SettingsWindow::focus(HWND c) {
  if (!c || !hwnd_) return;
  SetFocus(c);
  scroll_into_view(c);
}

// The focus moved (Tab) to a control the page does not show: the page scrolls to it.
void SettingsWindow::scroll_into_view(HWND c) {
  // Controls outside the sheet, such as the buttons' strip, do not scroll and are left alone.
  if (!c || !sheet_ || !IsChild(sheet_, c)) return;
  RECT r{}, page{};
  GetWindowRect(c, &r);
  // In the sheet's coordinates the place does not depend on scrolling, and the visible band runs
  // from scroll_ to scroll_ + page.bottom. With a 400 px page at position 0, a control ending at
  // 450 scrolls it to 450 - 400 + 12 = 62.
  MapWindowPoints(nullptr, sheet_, reinterpret_cast<POINT *>(&r), 2);
  GetClientRect(page_, &page);
  const int room = MulDiv(MARGIN, dpi_, 96);
  if (r.top < scroll_)
    scroll_to(r.top - room);
  else if (r.bottom > scroll_ + page.bottom)
    scroll_to(r.bottom - page.bottom + room);
}

void SettingsWindow::fill(const Json &settings) {
  std::map<std::string, std::string> texts;
  for (const Field &f : settings_fields()) texts[f.key] = field_text(f, settings);
  show_entries(texts);
}

void SettingsWindow::show_entries(const std::map<std::string, std::string> &entries) {
  // Setting an edit's text sends EN_CHANGE at once, which ends in changed(). The flag keeps texts
  // set by the program from starting a preview as if they were typed.
  filling_ = true;
  for (const Field &f : settings_fields()) {
    HWND c = control(f.key);
    const auto it = entries.find(f.key);
    // A field without an entry keeps what its control shows.
    if (!c || it == entries.end()) continue;
    const std::string &text = it->second;
    switch (f.kind) {
      case FieldKind::toggle:
        SendMessageW(c, BM_SETCHECK, text == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      case FieldKind::choice: {
        const auto at = std::find(f.choices.begin(), f.choices.end(), text);
        // A text that is not among the choices selects the first one.
        SendMessageW(c, CB_SETCURSEL, at == f.choices.end() ? 0 : static_cast<WPARAM>(at - f.choices.begin()),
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
        // The same "1" and "0" that show_entries() reads back.
        out[f.key] = std::string(1, SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? '1' : '0');
        break;
      case FieldKind::choice: {
        const LRESULT sel = SendMessageW(c, CB_GETCURSEL, 0, 0);
        // With nothing selected the index is -1, and the field is left out of the result instead
        // of getting a made-up value.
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
  // A preview still waiting is pointless now: the same entries are about to be applied.
  KillTimer(hwnd_, TIMER_PREVIEW);
  const FormResult r = apply_form(settings_, entries());
  // Taken over even if some entries were refused; the errors go to the status line and make the
  // result false. Two errors "a" and "b" show as "a; b".
  settings_ = r.settings;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on literal + temporary.
  status_.clear();
  for (const std::string &e : r.errors) {
    if (!status_.empty()) status_.append("; ");
    status_.append(e);
  }
  shown_ = status_.empty() ? Shown::applied : Shown::refused;
  show_status();
  // Cleared so that close() does not send the settings as a preview again: what is shown and what
  // is in force now agree.
  previewed_ = false;
  if (cb_.applied) cb_.applied(settings_);
  fill(settings_);  // a new theme's colours, canonical hotkeys, refused entries back to what they are
  return r.errors.empty();
}

// The status line in the language in use (it is said again when the language changes).
void SettingsWindow::show_status() {
  std::string line;
  if (shown_ == Shown::applied) line = i18n::tr("settings.applied");
  if (shown_ == Shown::refused) line = i18n::tr("settings.not_taken", {{"errors", status_}});
  if (status_line_) SetWindowTextW(status_line_, utf8_to_wide(line).c_str());
}

bool SettingsWindow::reset() {
  if (!hwnd_) return false;
  // The defaults go through the controls and apply(), so a reset takes effect at once and is
  // reported to the owner like an ordinary Apply.
  fill(form_defaults(settings_));
  return apply();
}

void SettingsWindow::changed() {
  // Changes made by the program, and those with nobody to preview to, start no timer. Setting the
  // timer again under the same id restarts its 150 ms.
  if (filling_ || !hwnd_ || !cb_.preview) return;
  // Typing a number sends a change per key: the preview waits for a pause.
  SetTimer(hwnd_, TIMER_PREVIEW, 150, nullptr);
}

// The pointer is to a key inside swatches_ and is good until destroy_controls() empties the map.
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
  // The custom colours live in the object, so the ones mixed in one dialog are there again in the
  // next.
  cc.lpCustColors = custom_;
  cc.Flags = CC_FULLOPEN | CC_ANYCOLOR;
  if (const auto rgb = swatch_colour(wide_to_utf8(window_text(c)))) {
    cc.rgbResult = RGB(rgb->r, rgb->g, rgb->b);
    cc.Flags |= CC_RGBINIT;
  }
  // The dialog runs its own message loop, in which a posted WM_REMAKE may replace the controls.
  // pick_colour() therefore looks the field up again by key instead of using c. On Cancel the
  // field stays as it is.
  if (ChooseColorW(&cc)) pick_colour(key, cc.rgbResult);
}

// For the message loop, to be asked before a message is translated and dispatched; true means it
// has been dealt with. Messages of windows outside this one are refused before IsDialogMessageW
// sees them.
bool SettingsWindow::dialog_message(MSG &msg) {
  if (!hwnd_ || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd)) || !IsDialogMessageW(hwnd_, &msg))
    return false;
  // Escape may have closed the window inside the call above; with no sheet left,
  // scroll_into_view() does nothing.
  scroll_into_view(GetFocus());  // Tab may have moved the focus out of view
  return true;
}

void SettingsWindow::close() {
  if (!hwnd_) return;
  HWND h = hwnd_;
  KillTimer(h, TIMER_PREVIEW);
  // Closed without Apply: the overlay goes back to the settings in force.
  if (previewed_ && cb_.preview) cb_.preview(settings_);
  previewed_ = false;
  destroy_controls();
  // Cleared before the window is destroyed, so that the messages sent on the way out go to the
  // system and not to handle(), and a second close() returns at once.
  hwnd_ = nullptr;
  DestroyWindow(h);
}

LRESULT CALLBACK SettingsWindow::wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages that come before this one find no stored pointer and get the system's handling.
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams));
  }
  auto *self = reinterpret_cast<SettingsWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && self->hwnd_ == hwnd) return self->handle(msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The page and the sheet on it: what their controls tell them goes to the window, as if they sat on it;
// the page scrolls the sheet.
LRESULT CALLBACK SettingsWindow::page_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams));
  }
  // Page and sheet both store the SettingsWindow itself, so whichever holds the control, its
  // message ends in the same handle().
  auto *self = reinterpret_cast<SettingsWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || !self->hwnd_) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      return self->handle(msg, wp, lp);
    case WM_MOUSEWHEEL:
      self->scroll_by_wheel(GET_WHEEL_DELTA_WPARAM(wp));
      return 0;
    case WM_VSCROLL:
      if (hwnd == self->page_) {
        RECT page{};
        GetClientRect(hwnd, &page);
        const int line = MulDiv(ROW, self->dpi_, 96);
        switch (LOWORD(wp)) {
          case SB_LINEUP:
            self->scroll_to(self->scroll_ - line);
            break;
          case SB_LINEDOWN:
            self->scroll_to(self->scroll_ + line);
            break;
          case SB_PAGEUP:
            // A page less one row, so that the last row seen stays in view: 400 - 26 = 374 px at
            // 96 DPI.
            self->scroll_to(self->scroll_ - (page.bottom - line));
            break;
          case SB_PAGEDOWN:
            self->scroll_to(self->scroll_ + (page.bottom - line));
            break;
          case SB_TOP:
            self->scroll_to(0);
            break;
          case SB_BOTTOM:
            self->scroll_to(self->scroll_max_);
            break;
          case SB_THUMBTRACK:
          case SB_THUMBPOSITION: {
            // The position inside wp has only 16 bits; nTrackPos gives the full one while the
            // thumb is being dragged.
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_TRACKPOS;
            GetScrollInfo(hwnd, SB_VERT, &si);
            self->scroll_to(si.nTrackPos);
            break;
          }
          default:
            break;
        }
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT SettingsWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wp), code = HIWORD(wp);
      // Enter and Escape arrive as IDOK and IDCANCEL from the dialog handling, so they act as
      // Apply and Close.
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
      // The id ranges are tested from the highest down because each test has just a lower bound;
      // in another order a section's id would pass for a field's.
      if (id >= FIRST_SECTION_ID) {
        // The reverse of the ids given out in build(): FIRST_SECTION_ID + 205 belongs to section
        // 2. What the section does not handle goes on to the system.
        const auto k = static_cast<std::size_t>((id - FIRST_SECTION_ID) / 100);
        if (k < sections_.size() && sections_[k]->command(id, code, reinterpret_cast<HWND>(lp))) return 0;
        break;
      }
      if (id >= FIRST_SWATCH_ID) {
        // The key is copied because the colour dialog may outlast the map entry it points to.
        if (const std::string *key = key_of_swatch(reinterpret_cast<HWND>(lp)))
          choose_colour(std::string(*key));
        return 0;
      }
      // Just changes of content count; focus and other notifications fall through to the system.
      // For a colour field the swatch is redrawn from the new text.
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
        // A timer set with SetTimer repeats, so it is stopped to make this a single preview.
        KillTimer(hwnd_, TIMER_PREVIEW);
        if (cb_.preview) {
          // Tells close() that there is something to take back. settings_ itself is left unchanged
          // until apply().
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
      // Not one of the form's swatches.
      if (!key) break;
      HWND c = control(*key);
      const auto rgb = c ? swatch_colour(wide_to_utf8(window_text(c))) : std::nullopt;
      RECT r = di->rcItem;
      FillRect(di->hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
      InflateRect(&r, -2, -2);
      if (rgb) {
        HBRUSH b = CreateSolidBrush(RGB(rgb->r, rgb->g, rgb->b));
        FillRect(di->hDC, &r, b);
        // This brush was created for the one painting and would leak; those from GetSysColorBrush
        // belong to the system and must not be deleted.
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
        // The control paints its background with the returned brush after this handler ends, so it
        // has to be one that lasts, as the system's does.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_MOUSEWHEEL:  // over the buttons' strip, or sent on by a control that has no use for it
      scroll_by_wheel(GET_WHEEL_DELTA_WPARAM(wp));
      return 0;
    case WM_REMAKE:
      remake();
      return 0;
    case WM_DPICHANGED: {
      // To the monitor it was dragged onto: the suggested place, then everything laid out for its DPI.
      const auto *r = reinterpret_cast<const RECT *>(lp);
      // Moved first, because build() takes the DPI and work area from the monitor the window is
      // then on; remake() keeps this place unless it must move the window inside the work area.
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      remake();
      return 0;
    }
    case WM_DISPLAYCHANGE:
      // Posted, so the rebuilding happens after this notification has been answered; the message
      // also gets its default handling.
      PostMessageW(hwnd_, WM_REMAKE, 0, 0);
      break;
    case WM_SETTINGCHANGE:
      if (wp == SPI_SETWORKAREA) PostMessageW(hwnd_, WM_REMAKE, 0, 0);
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
