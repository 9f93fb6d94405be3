// The settings window and the nickname prompt in every language, measured by the system's own text
// engine with each control's font: no label is wider than its control. German and Russian screenshots of
// the settings window are kept in build/screenshots to look at. And the overlay's own texts measured by
// DirectWrite in the boxes the painter gives them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/i18n/language.h"
#include "core/i18n/tr.h"
#include "every_text.h"
#include "host_path_win32.h"
#include "texts_only_canvas.h"
#include "ui/core/settings_form.h"
#include "ui/win32/clan_section.h"
#include "ui/win32/d2d_canvas.h"
#include "ui/win32/settings_window.h"
#include "ui/win32/text_prompt.h"
#include "veskar/utf.h"

namespace veskar::overlay::ui {
namespace {

std::wstring text_of(HWND h) {
  wchar_t buf[512] = {};
  GetWindowTextW(h, buf, 512);
  return buf;
}

int width_of(HWND control, const std::wstring &text) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size.cx;
}

// The box `text` takes when wrapped to `width` in the control's font (the help lines wrap; their height is
// measured when the window is made); bottom 0: a single-line control.
RECT wrapped_box(HWND control, const std::wstring &text, int width) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  RECT r{0, 0, width, 0};
  RECT one{};
  GetClientRect(control, &one);
  if (one.bottom >= 2 * tm.tmHeight)
    DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return r;
}

// Every label, button, check box and list entry of `window` against the room its control gives it; a
// static of more than one line's height against its whole box, its text wrapped.
std::vector<std::string> too_wide(HWND window, int *measured) {
  std::vector<std::string> out;
  struct Ctx {
    std::vector<std::string> *out;
    int *measured;
  } ctx{&out, measured};
  EnumChildWindows(
      window,
      [](HWND c, LPARAM lp) -> BOOL {
        auto *ctx = reinterpret_cast<Ctx *>(lp);
        wchar_t cls[32] = {};
        GetClassNameW(c, cls, 32);
        RECT rc{};
        GetClientRect(c, &rc);
        const std::wstring kind = cls;
        std::vector<std::pair<std::wstring, int>> texts;  // text, room
        if (_wcsicmp(cls, L"Button") == 0) {
          const LONG style = GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK;
          const bool check = style == BS_AUTOCHECKBOX || style == BS_CHECKBOX;
          texts.push_back({text_of(c), rc.right - (check ? GetSystemMetrics(SM_CXMENUCHECK) + 6 : 8)});
        } else if (_wcsicmp(cls, L"Static") == 0) {
          const std::wstring text = text_of(c);
          if (const RECT box = wrapped_box(c, text, rc.right); box.bottom > 0) {
            *ctx->measured += 1;
            if (box.bottom > rc.bottom || box.right > rc.right)
              ctx->out->push_back(wide_to_utf8(text) + " (wrapped " + std::to_string(box.right) + "x" +
                                  std::to_string(box.bottom) + " px in " + std::to_string(rc.right) + "x" +
                                  std::to_string(rc.bottom) + ")");
            return TRUE;
          }
          texts.push_back({text, rc.right});
        } else if (_wcsicmp(cls, L"ComboBox") == 0) {
          const LRESULT n = SendMessageW(c, CB_GETCOUNT, 0, 0);
          for (LRESULT i = 0; i < n; ++i) {
            wchar_t item[256] = {};
            SendMessageW(c, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
            texts.push_back({item, rc.right - GetSystemMetrics(SM_CXVSCROLL) - 6});
          }
        }
        for (const auto &[text, room] : texts) {
          if (text.empty()) continue;
          const int w = width_of(c, text);
          *ctx->measured += w > 0;
          if (w > room)
            ctx->out->push_back(wide_to_utf8(text) + " (" + std::to_string(w) + " px in " +
                                std::to_string(room) + ")");
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return out;
}

// The window's picture as the system draws it, written as a 24-bit BMP; the count of its pixels that
// differ from its background (the ink of its texts and frames).
int screenshot(HWND window, const std::string &file) {
  RECT rc{};
  GetWindowRect(window, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void *bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  // Drawn on the (virtual) screen first, then copied from it as the player would see it.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const ULONGLONG until = GetTickCount64() + 500;
  MSG msg;
  while (GetTickCount64() < until) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY);
  GdiFlush();
  const auto *px = static_cast<const std::uint32_t *>(bits);
  const std::uint32_t background = px[(h / 2) * w + w - 3];
  int ink = 0;
  for (int i = 0; i < w * h; ++i) ink += (px[i] & 0xffffff) != (background & 0xffffff);
  if (FILE *f = std::fopen(file.c_str(), "wb")) {
    const int row = (w * 3 + 3) & ~3;
    const std::uint32_t data = static_cast<std::uint32_t>(row * h), total = 54 + data;
    unsigned char head[54] = {'B', 'M'};
    auto put = [&](int at, std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) head[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(2, total, 4), put(10, 54, 4), put(14, 40, 4), put(18, static_cast<std::uint32_t>(w), 4);
    put(22, static_cast<std::uint32_t>(h), 4), put(26, 1, 2), put(28, 24, 2), put(34, data, 4);
    std::fwrite(head, 1, 54, f);
    std::vector<unsigned char> line(static_cast<std::size_t>(row));
    for (int y = h - 1; y >= 0; --y) {
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = px[y * w + x];
        line[x * 3] = static_cast<unsigned char>(p), line[x * 3 + 1] = static_cast<unsigned char>(p >> 8);
        line[x * 3 + 2] = static_cast<unsigned char>(p >> 16);
      }
      std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ink;
}

TEST(TranslationSettingsWindow, EveryLabelFitsItsControlInEveryLanguage) {
  i18n::set_catalog_dir(host_path(VESKAR_CATALOG_DIR));
  int english_ink = 0;
  for (const i18n::Language &lang : i18n::languages()) {
    SCOPED_TRACE(lang.code);
    std::string error;
    ASSERT_TRUE(i18n::set_ui_language(lang.code, error)) << error;
    std::vector<std::string> log;
    SettingsWindow w({[](const Json &) {}, [&](const std::string &l) { log.push_back(l); }, {}});
    // The clan section as the program adds it, without a link: its labels, buttons and line measured too.
    w.add_section(std::make_unique<ClanSection>(ClanSection::Callbacks{nullptr, {}, {}}));
    ASSERT_TRUE(w.open(Json::object())) << (log.empty() ? "" : log.front());
    EXPECT_EQ(wide_to_utf8(text_of(w.hwnd())), i18n::tr("settings.title"));
    SetWindowTextW(w.control("font_size"), L"x");
    w.apply();  // the refusal line in this language
    int measured = 0;
    for (const std::string &t : too_wide(w.hwnd(), &measured)) ADD_FAILURE() << "settings window: " << t;
    EXPECT_GT(measured, 40) << "labels, check boxes, buttons and list entries measured";
    const std::string code = lang.code;
    if (code == "en" || code == "de" || code == "ru") {
      // On another screen (scripts/wine-screens.sh) the pictures are named for it.
      const char *screen = std::getenv("VESKAR_SCREEN");
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on literal + temporary.
      std::string name = "settings-";
      name.append(code);
      if (screen) name.append("-").append(screen);
      name.append(".bmp");
      const int ink = screenshot(w.hwnd(), wide_to_utf8(host_path(UI_SCREENSHOT_DIR)) + "\\" + name);
      if (code == "en") english_ink = ink;
      EXPECT_GT(ink, 2000) << "the window's labels are drawn";
      if (code != "en") {
        EXPECT_NE(ink, english_ink) << "other letters than the English ones";
      }
    }
    w.close();

    TextPrompt prompt;
    ASSERT_TRUE(prompt.open(
        utf8_to_wide(i18n::tr("prompt.nickname")), "Bo", {100, 100}, [](auto) {}, &error))
        << error;
    for (const std::string &t : too_wide(prompt.hwnd(), &measured)) ADD_FAILURE() << "prompt: " << t;
    PostMessageW(prompt.hwnd(), WM_CLOSE, 0, 0);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language("en", error));
}

void pump_for(DWORD ms) {
  const ULONGLONG until = GetTickCount64() + ms;
  MSG msg;
  do {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  } while (GetTickCount64() < until);
}

RECT screen_rect(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

bool inside(const RECT &r, const RECT &in) {
  return r.left >= in.left && r.top >= in.top && r.right <= in.right && r.bottom <= in.bottom;
}

// Another language, chosen in the window and applied: the same window shows every text in it at once
// (title, section titles, labels, explanations, choice texts, buttons, the status line, the clan
// section's), and a language change from elsewhere keeps what the player has typed.
TEST(TranslationSettingsWindow, ALanguageChosenShowsAtOnceInTheSameWindow) {
  i18n::set_catalog_dir(host_path(VESKAR_CATALOG_DIR));
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language("en", error)) << error;
  SettingsWindow *window = nullptr;
  std::vector<std::string> log;
  // The program's part: the applied language takes effect and the window is told.
  SettingsWindow w({[&](const Json &s) {
                      std::string e;
                      if (i18n::set_ui_language(s.value("language", "en"), e)) window->retext();
                    },
                    [&](const std::string &l) { log.push_back(l); },
                    {}});
  window = &w;
  w.add_section(std::make_unique<ClanSection>(ClanSection::Callbacks{nullptr, {}, {}}));
  ASSERT_TRUE(w.open(Json::object())) << (log.empty() ? "" : log.front());
  HWND const first_hwnd = w.hwnd();
  const std::string english_title = wide_to_utf8(text_of(w.hwnd()));
  const std::string english_apply = wide_to_utf8(text_of(w.button(SettingsWindow::APPLY_ID)));

  const Field *language = nullptr, *position = nullptr, *font_size = nullptr;
  for (const Field &f : settings_fields()) {
    if (std::string(f.key) == "language") language = &f;
    if (std::string(f.key) == "position") position = &f;
    if (std::string(f.key) == "font_size") font_size = &f;
  }
  ASSERT_TRUE(language && position && font_size);
  // Every text the window shows, against the catalog of the language in force.
  auto all_in_language = [&](const char *code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(w.hwnd(), first_hwnd) << "the same window, not a new one";
    EXPECT_EQ(wide_to_utf8(text_of(w.hwnd())), i18n::tr("settings.title"));
    for (const FormSection &sec : settings_sections()) {
      ASSERT_NE(w.group(sec.title), nullptr) << sec.title;
      EXPECT_EQ(wide_to_utf8(text_of(w.group(sec.title))), sec.title);
    }
    EXPECT_EQ(wide_to_utf8(text_of(w.label("font_size"))), field_label(*font_size));
    EXPECT_EQ(wide_to_utf8(text_of(w.help("auto_minimal_threshold"))), field_help("auto_minimal_threshold"));
    wchar_t item[128] = {};
    SendMessageW(w.control("position"), CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(item));
    EXPECT_EQ(wide_to_utf8(item), choice_text(*position, position->choices[2]));
    EXPECT_EQ(wide_to_utf8(text_of(w.button(SettingsWindow::APPLY_ID))), i18n::tr("settings.apply"));
    EXPECT_EQ(wide_to_utf8(text_of(w.button(SettingsWindow::CLOSE_ID))), i18n::tr("settings.close"));
    EXPECT_EQ(wide_to_utf8(text_of(w.button(SettingsWindow::RESET_ID))), i18n::tr("settings.reset"));
    ASSERT_NE(w.group(i18n::tr("clan.heading")), nullptr);
    EXPECT_EQ(wide_to_utf8(text_of(w.status_line())), i18n::tr("settings.applied"));
  };

  const auto de = std::find(language->choices.begin(), language->choices.end(), "de");
  ASSERT_NE(de, language->choices.end());
  SendMessageW(w.control("language"), CB_SETCURSEL, static_cast<WPARAM>(de - language->choices.begin()), 0);
  SendMessageW(w.hwnd(), WM_COMMAND, SettingsWindow::APPLY_ID, 0);
  pump_for(200);
  all_in_language("de");
  EXPECT_NE(wide_to_utf8(text_of(w.hwnd())), english_title);
  EXPECT_NE(wide_to_utf8(text_of(w.button(SettingsWindow::APPLY_ID))), english_apply);

  SetWindowTextW(w.control("font_size"), L"21");
  ASSERT_TRUE(i18n::set_ui_language("ru", error)) << error;
  w.retext();
  pump_for(200);
  all_in_language("ru");
  EXPECT_EQ(wide_to_utf8(text_of(w.control("font_size"))), "21") << "typed, not applied, and kept";
  EXPECT_EQ(SendMessageW(w.control("language"), CB_GETCURSEL, 0, 0), de - language->choices.begin());
  w.close();
  ASSERT_TRUE(i18n::set_ui_language("en", error));
  EXPECT_TRUE(log.empty()) << log.front();
}

// The screen scripts/wine-screens.sh gave this run ("800x600@96"); zeros on the shared test display.
struct GivenScreen {
  int w = 0, h = 0, dpi = 0;
};
GivenScreen given_screen() {
  GivenScreen g;
  if (const char *s = std::getenv("VESKAR_SCREEN")) std::sscanf(s, "%dx%d@%d", &g.w, &g.h, &g.dpi);
  return g;
}

// On any screen and DPI the window opens wholly inside the work area, laid out for its DPI, its buttons
// in view; content taller than the work area scrolls by the wheel until the last control shows and takes
// a real click.
TEST(SettingsWindowFit, InsideTheWorkAreaAndTheLastControlScrollsIntoViewAndTakesAClick) {
  i18n::set_catalog_dir(host_path(VESKAR_CATALOG_DIR));
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language("en", error)) << error;
  const GivenScreen given = given_screen();
  // On a screen of its own the run has a taskbar's worth less work area, 40 px at the bottom, as players
  // have (the server is this run's alone: nothing else sees the change).
  const int taskbar = given.w ? MulDiv(40, given.dpi, 96) : 0;
  if (given.w) {
    RECT area{0, 0, given.w, given.h - taskbar};
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &area, 0));
  }
  std::vector<std::string> log;
  SettingsWindow w({[](const Json &) {}, [&](const std::string &l) { log.push_back(l); }, {}});
  w.add_section(std::make_unique<ClanSection>(ClanSection::Callbacks{nullptr, {}, {}}));
  ASSERT_TRUE(w.open(Json::object())) << (log.empty() ? "" : log.front());
  pump_for(100);

  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w.hwnd(), MONITOR_DEFAULTTONEAREST), &mi));
  // The primary monitor's work area as a shell sets it (SPI_GETWORKAREA) where the monitor's own says more.
  RECT work = mi.rcWork, spi{};
  if ((mi.dwFlags & MONITORINFOF_PRIMARY) && SystemParametersInfoW(SPI_GETWORKAREA, 0, &spi, 0))
    IntersectRect(&work, &mi.rcWork, &spi);
  const RECT window = screen_rect(w.hwnd());
  const int dpi = w.dpi();
  if (given.w) {
    EXPECT_EQ(mi.rcMonitor.right - mi.rcMonitor.left, given.w);
    EXPECT_EQ(mi.rcMonitor.bottom - mi.rcMonitor.top, given.h);
    EXPECT_EQ(work.bottom - work.top, given.h - taskbar);
    EXPECT_EQ(dpi, given.dpi);
  }
  EXPECT_TRUE(inside(window, work)) << "window " << window.left << "," << window.top << "-" << window.right
                                    << "," << window.bottom << " in the work area " << work.right << "x"
                                    << work.bottom;
  // Laid out for its DPI: the buttons and the font grow with it.
  EXPECT_EQ(screen_rect(w.button(SettingsWindow::APPLY_ID)).bottom -
                screen_rect(w.button(SettingsWindow::APPLY_ID)).top,
            MulDiv(26, dpi, 96));
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w.label("font_size"), WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_GE(std::abs(lf.lfHeight), MulDiv(11, dpi, 96) - 1);
  // The buttons' strip lies in the window, under the page, whatever the page shows.
  const RECT page = screen_rect(w.page());
  for (int id : {SettingsWindow::APPLY_ID, SettingsWindow::CLOSE_ID, SettingsWindow::RESET_ID}) {
    const RECT b = screen_rect(w.button(id));
    EXPECT_TRUE(inside(b, window)) << id;
    EXPECT_GE(b.top, page.bottom) << id;
  }

  // The lowest control that takes the focus, anywhere on the sheet (the clan section's included).
  struct Lowest {
    HWND sheet, found = nullptr;
    long bottom = -1;
  } lowest{w.sheet()};
  EnumChildWindows(
      w.sheet(),
      [](HWND c, LPARAM lp) -> BOOL {
        auto *l = reinterpret_cast<Lowest *>(lp);
        if (!(GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP) || !IsWindowVisible(c)) return TRUE;
        RECT r = screen_rect(c);
        MapWindowPoints(nullptr, l->sheet, reinterpret_cast<POINT *>(&r), 2);
        if (r.bottom > l->bottom) l->bottom = r.bottom, l->found = c;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&lowest));
  ASSERT_NE(lowest.found, nullptr);
  RECT sheet_client{}, page_client{};
  GetClientRect(w.sheet(), &sheet_client);
  GetClientRect(w.page(), &page_client);
  const bool scrolls = sheet_client.bottom > page_client.bottom;
  std::printf(
      "screen %ldx%ld, work area %ldx%ld, DPI %d: window %ldx%ld at %ld,%ld; content %ldx%ld in a page "
      "%ldx%ld\n",
      mi.rcMonitor.right - mi.rcMonitor.left, mi.rcMonitor.bottom - mi.rcMonitor.top, work.right - work.left,
      work.bottom - work.top, dpi, window.right - window.left, window.bottom - window.top, window.left,
      window.top, sheet_client.right, sheet_client.bottom, page_client.right, page_client.bottom);
  if (given.w) {
    EXPECT_TRUE(scrolls) << "this screen is lower than the content: the test needs it to scroll";
  }
  if (scrolls) {
    EXPECT_TRUE(GetWindowLongW(w.page(), GWL_STYLE) & WS_VSCROLL);
    EXPECT_GT(lowest.bottom, page_client.bottom) << "out of view at first";
    // The wheel over a label: the label has no use for it, the page scrolls.
    for (int i = 0; i < 200 && !inside(screen_rect(lowest.found), page); ++i)
      SendMessageW(w.label("font_size"), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_GT(w.scroll(), 0);
  }
  const RECT last = screen_rect(lowest.found);
  ASSERT_TRUE(inside(last, page)) << "the last control scrolled into view";
  // A real click on its middle reaches it: it takes the focus.
  const POINT middle{(last.left + last.right) / 2, (last.top + last.bottom) / 2};
  HWND hit = WindowFromPoint(middle);
  EXPECT_TRUE(hit == lowest.found || IsChild(lowest.found, hit));
  SetForegroundWindow(w.hwnd());
  SetCursorPos(middle.x, middle.y);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof(INPUT));
  pump_for(300);
  HWND focus = GetFocus();
  EXPECT_TRUE(focus == lowest.found || IsChild(lowest.found, focus));
  // The wheel back to the top, and the first field shows again.
  for (int i = 0; i < 200 && w.scroll() > 0; ++i)
    SendMessageW(w.hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(w.scroll(), 0);
  // Tab onto the last control from the one before it: the page follows the focus.
  SetFocus(GetNextDlgTabItem(w.hwnd(), lowest.found, TRUE));
  MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_TRUE(w.dialog_message(tab));
  focus = GetFocus();
  EXPECT_TRUE(focus == lowest.found || IsChild(lowest.found, focus));
  EXPECT_TRUE(inside(screen_rect(lowest.found), page)) << "scrolled to the focus";
  w.close();
  EXPECT_TRUE(log.empty()) << log.front();
}

// Paints nothing: each one-line text is measured by DirectWrite against its box (wrapped ones are the
// cairo check's: their lines depend on the engine's breaking).
class Measuring : public TextsOnlyCanvas {
 public:
  explicit Measuring(const D2DCanvas &d) : d_(d) {}
  std::vector<std::string> cut;
  std::set<std::string> drawn;
  void text(std::string_view utf8, const RectF &r, const TextStyle &s) override {
    drawn.emplace(utf8);
    const float w = d_.text_width(utf8, s.size, s.weight);
    if (!s.wrap && w > r.w + 0.5f)
      cut.push_back(std::string(utf8) + " (" + std::to_string(w) + " in " + std::to_string(r.w) + ")");
  }
  float text_width(std::string_view utf8, float size, int weight) const override {
    return d_.text_width(utf8, size, weight);
  }

 private:
  const D2DCanvas &d_;
};

TEST(TranslationFit, EveryOverlayTextFitsItsBoxWithDirectWrite) {
  D2DCanvas d2d(host_path(UI_FONTS_DIR));
  ASSERT_TRUE(d2d.ok());
  i18n::set_catalog_dir(host_path(VESKAR_CATALOG_DIR));
  for (const i18n::Language &lang : i18n::languages()) {
    SCOPED_TRACE(lang.code);
    std::string error;
    ASSERT_TRUE(i18n::set_ui_language(lang.code, error)) << error;
    Measuring m(d2d);
    every_text_scene([&](Scene &s) {
      s.measure(m);
      s.paint(m);
    });
    for (const std::string &t : m.cut) ADD_FAILURE() << "cut: " << t;
    EXPECT_TRUE(m.drawn.count(i18n::tr("stats.title")));
    EXPECT_TRUE(m.drawn.count(i18n::tr("card.set_nickname")));
  }
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language("en", error));
}

// The overlay with its notice, a person's card and the talk-time card, drawn by Direct2D at DPI 144 in
// English, German and Russian (build/screenshots/d2d-card-<lang>.bmp): the same size, other letters.
TEST(TranslationFit, OverlayScreenshotsInGermanAndRussianWithDirect2D) {
  D2DCanvas d2d(host_path(UI_FONTS_DIR));
  ASSERT_TRUE(d2d.ok());
  i18n::set_catalog_dir(host_path(VESKAR_CATALOG_DIR));
  std::map<std::string, std::vector<unsigned char>> green;  // of each pixel
  int W = 0, H = 0;
  for (const char *lang : {"en", "de", "ru"}) {
    std::string error;
    ASSERT_TRUE(i18n::set_ui_language(lang, error)) << error;
    Scene scene;
    ASSERT_TRUE(card_scene_with_ranking(scene, d2d));
    const SizeF size = scene.measure(d2d);
    W = static_cast<int>(std::ceil(size.w * 1.5f)), H = static_cast<int>(std::ceil(size.h * 1.5f));
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    void *bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    ASSERT_TRUE(d2d.begin(dc, W, H, 1.5f)) << d2d.error();
    d2d.clear();
    Noting noting(d2d);
    scene.paint(noting);
    EXPECT_TRUE(SUCCEEDED(d2d.end()));
    EXPECT_TRUE(noting.drawn.count(i18n::tr("notice.plugin_outdated"))) << lang;
    EXPECT_TRUE(noting.drawn.count(i18n::tr("stats.title"))) << lang;
    const auto *px = static_cast<const unsigned char *>(bits);
    auto &a = green[lang];
    // The texts are white on the cards' own dark fill: the colour tells them apart, not the coverage.
    for (int i = 0; i < W * H; ++i) a.push_back(px[i * 4 + 1]);
    if (FILE *f = std::fopen(
            (wide_to_utf8(host_path(UI_SCREENSHOT_DIR)) + "\\d2d-card-" + lang + ".bmp").c_str(), "wb")) {
      BITMAPFILEHEADER fh{0x4D42, 0, 0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
      fh.bfSize = fh.bfOffBits + static_cast<DWORD>(W * H * 4);
      std::fwrite(&fh, sizeof fh, 1, f);
      std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
      std::fwrite(bits, 4, static_cast<std::size_t>(W) * H, f);
      std::fclose(f);
    }
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  std::string error;
  ASSERT_TRUE(i18n::set_ui_language("en", error));
  for (const char *lang : {"de", "ru"}) {
    ASSERT_EQ(green[lang].size(), green["en"].size()) << lang << ": the rows and cards keep their size";
    int differ = 0;
    for (std::size_t i = 0; i < green["en"].size(); ++i)
      differ += (green[lang][i] > 64) != (green["en"][i] > 64);
    EXPECT_GT(differ, 500) << lang << ": its own texts drawn, not English";
  }
}

}  // namespace
}  // namespace veskar::overlay::ui
