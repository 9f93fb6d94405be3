// The overlay window against the real window system (Wine under Xvfb in the cross build): style bits,
// hotkeys held by us and by another process, and the stacking check against other topmost windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo_view.h"
#include "host_path_win32.h"
#include "ui/core/input_style.h"
#include "ui/core/settings_form.h"
#include "ui/win32/overlay_window.h"
#include "ui/win32/settings_window.h"
#include "ui/win32/text_prompt.h"
#include "ui/win32/tray_icon.h"

namespace veskar::overlay::ui {
namespace {

void pump_until(const std::function<bool()> &done, DWORD timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  MSG msg;
  while (!done() && GetTickCount64() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

// Whether a combination is free right now: we can take it (and give it back at once).
bool free_combination(UINT mods, UINT vk) {
  if (!RegisterHotKey(nullptr, 0x3fff, mods, vk)) return false;
  UnregisterHotKey(nullptr, 0x3fff);
  return true;
}

struct Other {
  PROCESS_INFORMATION pi{};
  HANDLE ready = nullptr;
  explicit Other(const std::string &args) {
    ready = CreateEventW(nullptr, TRUE, FALSE, L"VeskarUiOtherReady");
    std::wstring cmd = L"\"" + host_path(UI_OTHER_PROCESS) + L"\" " + std::wstring(args.begin(), args.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    EXPECT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "the other process did not get ready";
  }
  bool wait(DWORD ms) { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
  ~Other() {
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(ready);
  }
};

struct Fixture : ::testing::Test {
  std::vector<std::string> log;
  OverlayWindow win{host_path(UI_FONTS_DIR), [this] {
                      OverlayCallbacks cb;
                      cb.log = [this](const std::string &l) { log.push_back(l); };
                      return cb;
                    }()};
  std::uint32_t ex() const { return static_cast<std::uint32_t>(GetWindowLongW(win.hwnd(), GWL_EXSTYLE)); }
  // What the window logged, for a failure's message (why a create failed, say).
  std::string said() const {
    std::string all;
    for (const std::string &l : log) all += l + "\n";
    return all;
  }
};

using OverlayWindowTest = Fixture;

TEST_F(OverlayWindowTest, InputModesSetOnlyTheInputBits) {
  ASSERT_TRUE(win.create(read_settings({{"hotkey", "ctrl+alt+f7"}, {"radio_hotkey", "ctrl+alt+f8"}})))
      << said();
  const std::uint32_t kept = WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  EXPECT_EQ(ex() & kept, kept);
  EXPECT_EQ(ex() & (EX_TRANSPARENT | EX_NOACTIVATE), EX_TRANSPARENT | EX_NOACTIVATE);
  win.toggle_edit();
  EXPECT_EQ(ex() & (EX_TRANSPARENT | EX_NOACTIVATE), 0u);
  EXPECT_EQ(ex() & kept, kept);
  EXPECT_TRUE(win.scene().edit());
  SendMessageW(win.hwnd(), WM_HOTKEY, HOTKEY_ID, 0);  // the hotkey's message switches back
  EXPECT_EQ(ex() & (EX_TRANSPARENT | EX_NOACTIVATE), EX_TRANSPARENT | EX_NOACTIVATE);
  EXPECT_FALSE(win.scene().edit());
}

// Esc leaves edit mode; it is held only while edit mode lasts, so the game has it the rest of the time.
TEST_F(OverlayWindowTest, EscLeavesEditModeAndIsHeldOnlyMeanwhile) {
  ASSERT_TRUE(win.create(read_settings({{"hotkey", "ctrl+alt+f7"}, {"radio_hotkey", "ctrl+alt+f8"}})))
      << said();
  EXPECT_TRUE(free_combination(0, VK_ESCAPE));
  win.toggle_edit();
  EXPECT_FALSE(free_combination(0, VK_ESCAPE));
  SendMessageW(win.hwnd(), WM_HOTKEY, ESCAPE_ID, 0);
  EXPECT_FALSE(win.scene().edit());
  EXPECT_EQ(ex() & (EX_TRANSPARENT | EX_NOACTIVATE), EX_TRANSPARENT | EX_NOACTIVATE);
  EXPECT_TRUE(free_combination(0, VK_ESCAPE));
  win.toggle_edit();
  win.close();  // closing in edit mode gives it back too
  EXPECT_TRUE(free_combination(0, VK_ESCAPE));
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(OverlayWindowTest, SwappedBindingsStayRegisteredAndCloseGivesThemBack) {
  const UINT CA = MOD_CONTROL | MOD_ALT;
  ASSERT_TRUE(win.create(read_settings({{"hotkey", "ctrl+alt+f7"}, {"radio_hotkey", "ctrl+alt+f8"}})))
      << said();
  EXPECT_FALSE(free_combination(CA, VK_F7));
  win.apply_settings(read_settings({{"hotkey", "ctrl+alt+f8"}, {"radio_hotkey", "ctrl+alt+f7"}}));
  EXPECT_EQ(win.hotkeys().hotkeys().at(HOTKEY_ID), "ctrl+alt+f8");
  EXPECT_FALSE(free_combination(CA, VK_F7));
  EXPECT_FALSE(free_combination(CA, VK_F8));
  EXPECT_TRUE(log.empty()) << log.front();
  win.close();
  EXPECT_TRUE(free_combination(CA, VK_F7));
  EXPECT_TRUE(free_combination(CA, VK_F8));
}

TEST_F(OverlayWindowTest, BindingHeldByAnotherProcessIsTakenAfterItsRelease) {
  Other holder("hotkey " + std::to_string(MOD_CONTROL | MOD_ALT) + " " + std::to_string(VK_F9) + " 1500");
  ASSERT_TRUE(win.create(read_settings({{"hotkey", "ctrl+alt+f9"}, {"radio_hotkey", "ctrl+alt+f10"}})))
      << said();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "hotkey ctrl+alt+f9 (id 1): RegisterHotKey failed, retrying");
  EXPECT_TRUE(win.hotkeys().pending());
  ASSERT_TRUE(holder.wait(20000));
  // Released now; the 3 s retry takes it (generous bound for a loaded machine).
  pump_until([&] { return !win.hotkeys().pending(); }, 15000);
  EXPECT_FALSE(win.hotkeys().pending());
  EXPECT_FALSE(free_combination(MOD_CONTROL | MOD_ALT, VK_F9));
}

// Whether `other` sits above the overlay in the window order.
bool above(HWND overlay, HWND other) {
  for (HWND w = GetWindow(overlay, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV))
    if (w == other) return true;
  return false;
}

HWND other_window() {
  return FindWindowW(L"VeskarUiOther", nullptr);
}

TEST_F(OverlayWindowTest, StackingCheckReraisesOnlyAboveAFullscreenTopmostWindow) {
  ASSERT_TRUE(win.create(read_settings({{"hotkey", "ctrl+alt+f5"}, {"radio_hotkey", "ctrl+alt+f6"}})))
      << said();
  win.set_rows(rows_for(demo_view()));
  struct Case {
    const char *kind;
    bool reraised;
  } cases[] = {{"full", true}, {"small", false}, {"min", false}, {"hidden", false}};
  for (const Case &c : cases) {
    Other other(std::string("window ") + c.kind + " 20000");
    HWND w = other_window();
    ASSERT_TRUE(w) << c.kind;
    const bool was_above = above(win.hwnd(), w);
    win.keep_on_top();
    if (c.reraised) {
      EXPECT_TRUE(was_above) << c.kind;
      EXPECT_FALSE(above(win.hwnd(), w)) << c.kind;
    } else {
      EXPECT_EQ(above(win.hwnd(), w), was_above) << c.kind << ": left alone";
    }
    EXPECT_TRUE(log.empty()) << c.kind;
  }
}

TEST_F(OverlayWindowTest, RedrawsOnlyWhenSomethingChanged) {
  ASSERT_TRUE(win.create(read_settings({{"hotkey", "ctrl+alt+f3"}, {"radio_hotkey", "ctrl+alt+f4"}})))
      << said();
  win.set_rows(rows_for(demo_view()));
  const int after_view = win.redraws();
  for (int i = 0; i < 10; ++i) {
    win.set_rows(rows_for(demo_view()));
    win.tick();
  }
  EXPECT_EQ(win.redraws(), after_view);
  PluginView v = demo_view();
  v.talking.insert(3);
  win.set_rows(rows_for(v));
  EXPECT_EQ(win.redraws(), after_view + 1);
}

// Rows are kept as pictures: as many as there are rows while they stay the same, and never without
// bound while they keep changing.
TEST_F(OverlayWindowTest, RowPicturesFollowTheRowsAndStayBounded) {
  ASSERT_TRUE(win.create(read_settings({{"hotkey", "ctrl+alt+f3"}, {"radio_hotkey", "ctrl+alt+f4"}})))
      << said();
  const PluginView base = demo_view();
  win.set_rows(rows_for(base));
  EXPECT_EQ(win.pictures(), 0u);  // a look seen once is drawn, not kept
  PluginView v = base;
  v.talking.insert(1);
  win.set_rows(rows_for(v));
  const std::size_t rows = win.pictures();  // the rows that looked the same again
  EXPECT_GE(rows, base.users.size() - 1);
  win.set_rows(rows_for(base));
  EXPECT_EQ(win.pictures(), rows + 1);  // now the first row's silent look too
  for (int i = 0; i < 40; ++i) {        // rows that change every frame are drawn, never kept
    PluginView renamed = base;
    for (auto &[id, u] : renamed.users) u.name += std::to_string(i);
    win.set_rows(rows_for(renamed));
  }
  EXPECT_EQ(win.pictures(), rows + 1);
  for (int i = 0; i < 40; ++i) {  // each look twice: kept, but not without bound
    PluginView renamed = base;
    for (auto &[id, u] : renamed.users) u.name += std::to_string(i);
    win.set_rows(rows_for(renamed));
    renamed.talking.insert(1);
    win.set_rows(rows_for(renamed));
  }
  EXPECT_LE(win.pictures(), D2DCanvas::MAX_PICTURES + rows);
  EXPECT_TRUE(log.empty());
}

// A channel too long for the screen: the list is cut to what fits above the monitor's bottom edge,
// with a "+N more" line for the rest.
TEST_F(OverlayWindowTest, LongListFitsAboveTheBottomOfTheScreen) {
  ASSERT_TRUE(win.create(
      read_settings({{"x", 40}, {"y", 300}, {"hotkey", "ctrl+alt+f3"}, {"radio_hotkey", "ctrl+alt+f4"}})))
      << said();
  PluginView v = demo_view();
  for (std::uint32_t id = 100; id < 180; ++id)
    v.users[id] = {"Raider " + std::to_string(id), 10, false, false, "", false};
  win.set_rows(rows_for(v));
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(win.hwnd(), MONITOR_DEFAULTTONEAREST), &mi));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(win.hwnd(), &r));
  EXPECT_EQ(r.top, 300);
  EXPECT_LE(r.bottom, mi.rcMonitor.bottom);
  EXPECT_GT(r.bottom, mi.rcMonitor.bottom - 60) << "the room is used";
  EXPECT_GT(win.scene().rows().hidden, 0);
  EXPECT_EQ(win.scene().rows().local.size() + win.scene().rows().hidden, v.users.size() - 2);
  EXPECT_TRUE(log.empty()) << log.front();
}

// A list near the bottom-right corner grows upward and stays whole on the screen as people arrive.
TEST_F(OverlayWindowTest, AListNearTheBottomRightGrowsUpwardAndStaysOnTheScreen) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi));
  const RECT work = mi.rcWork;
  const int x = work.right - 240, y = work.bottom - 60;
  ASSERT_TRUE(win.create(
      read_settings({{"x", x}, {"y", y}, {"hotkey", "ctrl+alt+f3"}, {"radio_hotkey", "ctrl+alt+f4"}})))
      << said();
  RECT first{};
  ASSERT_TRUE(GetWindowRect(win.hwnd(), &first));
  EXPECT_EQ(first.top, y) << "the saved place is kept while it fits";
  PluginView v = demo_view();
  for (std::uint32_t id = 100; id < 110; ++id)
    v.users[id] = {"Raider " + std::to_string(id), 10, false, false, "", false};
  win.set_rows(rows_for(v));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(win.hwnd(), &r));
  EXPECT_LT(r.top, first.top) << "it grew upward";
  EXPECT_LE(r.bottom, work.bottom);
  EXPECT_GE(r.bottom, first.bottom - 1) << "the bottom edge stays where it was";
  EXPECT_LE(r.right, work.right);
  EXPECT_GE(r.left, work.left);
  EXPECT_GE(r.top, work.top);
  EXPECT_TRUE(log.empty()) << log.front();
}

LPARAM at(float x, float y) {
  return MAKELPARAM(static_cast<int>(x), static_cast<int>(y));
}

// Through real mouse messages (Wine draws at 96 dpi, so window pixels are the scene's units): a right
// click opens the card, a press beside the knob pages by 3, a double click resets, the nickname line asks.
TEST(OverlayCard, SliderPagesDoubleClickResetsAndNicknameAsks) {
  std::vector<std::string> calls;
  const PluginView view = demo_view();
  DemoPrefs prefs;
  OverlayWindow *window = nullptr;
  OverlayCallbacks cb;
  cb.log = [&](const std::string &l) { calls.push_back("log " + l); };
  // The application's part: store the choice and hand the window its new rows.
  cb.command = [&](const Command &c) {
    const auto *v = std::get_if<VolumeCommand>(&c);
    if (!v) return;
    prefs.audio_prefs[person_key(view.users.at(v->user))].db = v->db;
    calls.push_back("vol " + std::to_string(v->user) + " " + std::to_string(v->db) +
                    (v->done ? " done" : ""));
    window->set_rows(rows_for(view, prefs));
  };
  cb.edit_nickname = [&](std::uint32_t u) { calls.push_back("nick " + std::to_string(u)); };
  OverlayWindow win(host_path(UI_FONTS_DIR), cb);
  window = &win;
  ASSERT_TRUE(win.create(read_settings({{"hotkey", "ctrl+alt+f3"}, {"radio_hotkey", "ctrl+alt+f4"}})));
  win.set_rows(rows_for(view, prefs));
  win.toggle_edit();
  float py = -1;
  for (float y = 0; y < 400 && py < 0; y += 2)
    if (win.scene().hit(12, y).kind == Hit::Kind::person) py = y;
  ASSERT_GE(py, 0);
  const std::uint32_t user = win.scene().rows().local[win.scene().hit(12, py).person].id;
  SendMessageW(win.hwnd(), WM_RBUTTONUP, 0, at(12, py));
  ASSERT_TRUE(win.scene().card());
  EXPECT_EQ(win.scene().card()->user, user);

  const RectF card = win.scene().card_rect();
  const RectF track = card_slider_track(card);
  const float ty = track.y + track.h / 2;
  SendMessageW(win.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(track.right() - 10, ty));
  SendMessageW(win.hwnd(), WM_LBUTTONUP, 0, at(track.right() - 10, ty));
  EXPECT_EQ(win.scene().card()->db, 3);
  SendMessageW(win.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(track.right() - 10, ty));
  SendMessageW(win.hwnd(), WM_LBUTTONUP, 0, at(track.right() - 10, ty));
  SendMessageW(win.hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, at(track.right() - 10, ty));
  EXPECT_EQ(win.scene().card()->db, 0);
  SendMessageW(win.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(card.x + card.w / 2, card.y + 159));
  const std::string u = std::to_string(user);
  EXPECT_EQ(calls, (std::vector<std::string>{"vol " + u + " 3 done", "vol " + u + " 6 done",
                                             "vol " + u + " 0 done", "nick " + u}));
}

// Near the screen's right edge the card opens left of the list: the surface grows to the left, the rows
// stay where they were, and the whole window stays on the screen.
TEST_F(OverlayWindowTest, ACardNearTheRightEdgeOpensOnTheLeft) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi));
  const int x = mi.rcMonitor.right - 260;
  ASSERT_TRUE(win.create(
      read_settings({{"x", x}, {"y", 100}, {"hotkey", "ctrl+alt+f3"}, {"radio_hotkey", "ctrl+alt+f4"}})))
      << said();
  win.set_rows(rows_for(demo_view()));
  win.toggle_edit();
  float py = -1;
  for (float y = 0; y < 400 && py < 0; y += 2)
    if (win.scene().hit(12, y).kind == Hit::Kind::person) py = y;
  ASSERT_GE(py, 0);
  RECT before{};
  GetWindowRect(win.hwnd(), &before);
  SendMessageW(win.hwnd(), WM_RBUTTONUP, 0, MAKELPARAM(12, static_cast<int>(py)));
  ASSERT_TRUE(win.scene().card());
  RECT after{};
  GetWindowRect(win.hwnd(), &after);
  EXPECT_EQ(before.left, x);
  EXPECT_LT(after.left, x - static_cast<LONG>(CARD_W));
  EXPECT_LE(after.right, mi.rcMonitor.right);
  EXPECT_EQ(win.scene().card_rect().x, 0.f);
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST(TextPrompt, EnterHandsOverTheTextAndEscapeCancels) {
  TextPrompt prompt;
  std::vector<std::optional<std::string>> got;
  auto done = [&](std::optional<std::string> t) { got.push_back(std::move(t)); };
  for (const WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}}) {
    std::string error;
    ASSERT_TRUE(prompt.open(L"Nickname", "Old", POINT{100, 100}, done, &error)) << error;
    char text[16] = {};
    GetWindowTextA(prompt.edit(), text, sizeof text);
    EXPECT_STREQ(text, "Old");
    ASSERT_TRUE(SetWindowTextW(prompt.edit(), L"Zo\u00eb"));
    MSG msg{prompt.edit(), WM_KEYDOWN, key, 0, 0, {}};
    EXPECT_TRUE(prompt.dialog_message(msg));
    EXPECT_FALSE(prompt.is_open());
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::optional<std::string>("Zo\xc3\xab"));
  EXPECT_EQ(got[1], std::nullopt);
}

TEST(TrayIcon, ShownWithTheAppIconAndADoubleClickSwitchesEditMode) {
  std::vector<std::string> log;
  std::vector<TrayIcon::Command> commands;
  TrayIcon tray({[&](TrayIcon::Command c) { commands.push_back(c); }, [] { return false; },
                 [] { return true; }, [&](const std::string &l) { log.push_back(l); }, [] { return false; }});
  ASSERT_TRUE(tray.hwnd()) << (log.empty() ? "" : log.front());
  // No icon file: the program's own icon, else the system's.
  HICON icon = TrayIcon::load_app_icon(L"Z:\\nowhere\\icon.ico");
  ASSERT_TRUE(icon);
  EXPECT_TRUE(tray.add(icon, L"Veskar")) << (log.empty() ? "" : log.front());
  SendMessageW(tray.hwnd(), TrayIcon::WM_TRAY, 1, WM_LBUTTONDBLCLK);
  EXPECT_EQ(commands, std::vector<TrayIcon::Command>{TrayIcon::Command::edit});
}

std::string text_of(HWND h) {
  char buf[512] = {};
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

TEST(SettingsWindow, FieldsFillApplyAndTheHotkeyFieldCapturesAKey) {
  std::vector<Json> applied;
  std::vector<std::string> log;
  SettingsWindow w(
      {[&](const Json &s) { applied.push_back(s); }, [&](const std::string &l) { log.push_back(l); }, {}});
  ASSERT_TRUE(
      w.open({{"font_size", 18}, {"compact", true}, {"overlay_style", "panel"}, {"hotkey", "alt+f9"}}))
      << (log.empty() ? "" : log.front());
  EXPECT_EQ(text_of(w.control("font_size")), "18");
  EXPECT_EQ(text_of(w.control("hotkey")), "alt+f9");
  EXPECT_EQ(SendMessageW(w.control("compact"), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(w.control("overlay_style"), CB_GETCURSEL, 0, 0), 1);

  SetWindowTextA(w.control("font_size"), "20");
  SendMessageW(w.control("radio_hotkey"), WM_KEYDOWN, VK_F7, 0);  // typed keys become a binding
  SendMessageW(w.control("radio_hotkey"), WM_CHAR, 'q', 0);
  EXPECT_EQ(text_of(w.control("radio_hotkey")), "f7");
  SendMessageW(w.control("radio_hotkey"), WM_KEYDOWN, VK_SHIFT, 0);  // a modifier alone changes nothing
  EXPECT_EQ(text_of(w.control("radio_hotkey")), "f7");
  SetWindowTextA(w.control("accent_color"), "cyan");
  SendMessageW(w.control("compact"), BM_SETCHECK, BST_UNCHECKED, 0);
  SendMessageW(w.hwnd(), WM_COMMAND, SettingsWindow::APPLY_ID, 0);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["font_size"], 20);
  EXPECT_EQ(applied[0]["radio_hotkey"], "f7");
  EXPECT_EQ(applied[0]["compact"], false);
  EXPECT_FALSE(applied[0].contains("accent_color"));
  EXPECT_NE(w.status().find("Talking"), std::string::npos) << w.status();
  EXPECT_EQ(text_of(w.control("accent_color")),
            "#00f0ff");  // the refused text goes back to the value in force
  SendMessageW(w.hwnd(), WM_COMMAND, SettingsWindow::CLOSE_ID, 0);
  EXPECT_FALSE(w.is_open());
  EXPECT_TRUE(log.empty());
}

// A section another part adds: the window gives it a box and hands it its commands.
struct FakeSection : SettingsSection {
  RECT given{};
  int first = 0;
  std::vector<int> commands;
  bool gone = false;
  std::wstring title() const override { return L"Clan"; }
  int height(int, int) const override { return 40; }
  bool create(HWND parent, const RECT &at, int first_id, HFONT, int) override {
    given = at;
    first = first_id;
    return CreateWindowExW(0, L"BUTTON", L"Link", WS_CHILD | WS_VISIBLE, at.left, at.top, 80, 24, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(first_id)), nullptr,
                           nullptr) != nullptr;
  }
  bool command(int id, int, HWND) override {
    commands.push_back(id);
    return true;
  }
  void closed() override { gone = true; }
};

// Sections in group boxes with their explanations, every control inside the window, colour swatches that
// take a picked colour (keeping its alpha), a preview that follows the form and is taken back on Close,
// "Reset to defaults", and a section added from outside.
TEST(SettingsWindow, SectionsSwatchesPreviewResetAndAnAddedSection) {
  std::vector<Json> applied, previews;
  std::vector<std::string> log;
  SettingsWindow w({[&](const Json &s) { applied.push_back(s); },
                    [&](const std::string &l) { log.push_back(l); },
                    [&](const Json &s) { previews.push_back(s); }});
  auto fake = std::make_unique<FakeSection>();
  FakeSection &section = *fake;
  w.add_section(std::move(fake));
  ASSERT_TRUE(w.open({{"font_size", 18}, {"bg_color", "#0a0f1480"}, {"theme", "ember"}}))
      << (log.empty() ? "" : log.front());

  RECT client{};
  GetClientRect(w.hwnd(), &client);
  auto inside = [&](HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, w.hwnd(), reinterpret_cast<POINT *>(&r), 2);
    return r.left >= client.left && r.top >= client.top && r.right <= client.right &&
           r.bottom <= client.bottom;
  };
  for (const FormSection &sec : settings_sections()) {
    ASSERT_NE(w.group(sec.title), nullptr) << sec.title;
    EXPECT_TRUE(inside(w.group(sec.title))) << sec.title;
    for (const Field &f : sec.fields) EXPECT_TRUE(inside(w.control(f.key))) << f.key;
  }
  EXPECT_EQ(text_of(w.help("auto_minimal_threshold")), field_help("auto_minimal_threshold"));
  EXPECT_EQ(w.help("font_size"), nullptr);
  EXPECT_EQ(SendMessageW(w.control("position"), CB_GETCURSEL, 0, 0), 0);
  wchar_t shown[64] = {};
  SendMessageW(w.control("position"), CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(shown));
  EXPECT_STREQ(shown, L"Top right");

  // The added section sits in its own box, inside the window, and hears its commands.
  ASSERT_NE(w.group("Clan"), nullptr);
  EXPECT_GE(section.first, SettingsWindow::FIRST_SECTION_ID);
  EXPECT_TRUE(inside(w.group("Clan")));
  SendMessageW(w.hwnd(), WM_COMMAND, MAKEWPARAM(section.first, BN_CLICKED), 0);
  EXPECT_EQ(section.commands, std::vector<int>{section.first});

  ASSERT_NE(w.swatch("accent_color"), nullptr);
  w.pick_colour("accent_color", RGB(255, 0, 16));
  EXPECT_EQ(text_of(w.control("accent_color")), "#ff0010");
  w.pick_colour("bg_color", RGB(1, 2, 3));
  EXPECT_EQ(text_of(w.control("bg_color")), "#01020380");

  // Changes show on the overlay after a short pause, unsaved; Close takes the preview back.
  SetWindowTextA(w.control("font_size"), "22");
  pump_until([&] { return !previews.empty() && previews.back()["font_size"] == 22; }, 3000);
  ASSERT_FALSE(previews.empty());
  EXPECT_EQ(previews.back()["font_size"], 22);
  EXPECT_EQ(previews.back()["accent_color"], "#ff0010");
  EXPECT_TRUE(applied.empty());
  SendMessageW(w.hwnd(), WM_COMMAND, SettingsWindow::CLOSE_ID, 0);
  EXPECT_EQ(previews.back()["font_size"], 18) << "closed without Apply: the settings in force again";
  EXPECT_TRUE(section.gone);

  ASSERT_TRUE(w.open({{"font_size", 30}, {"theme", "ember"}, {"columns", 3}, {"x", 700}}));
  SendMessageW(w.hwnd(), WM_COMMAND, SettingsWindow::RESET_ID, 0);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["font_size"], 16);
  EXPECT_EQ(applied[0]["theme"], "default");
  EXPECT_EQ(applied[0]["columns"], 1);
  EXPECT_EQ(applied[0]["x"], 700);
  EXPECT_EQ(text_of(w.control("font_size")), "16");
  w.close();
  EXPECT_TRUE(log.empty()) << log.front();
}

}  // namespace
}  // namespace veskar::overlay::ui

namespace veskar::overlay::ui {
namespace {

// The music panel through real messages: the music hotkey opens it, and in edit mode its clicks become
// the radio settings (which the application writes and hands back) or asks for the link.
TEST(OverlayMusic, TheHotkeyOpensThePanelAndItsClicksWriteTheRadioSettings) {
  std::vector<std::string> calls;
  Json cfg = {{"hotkey", "ctrl+alt+f3"}, {"radio_hotkey", "ctrl+alt+f4"}, {"radio_volume", 60}};
  OverlayWindow *window = nullptr;
  OverlayCallbacks cb;
  cb.command = [&](const Command &c) {
    const auto *m = std::get_if<MusicSettingsCommand>(&c);
    if (!m) return;
    calls.push_back(m->settings.dump() + (m->done ? " done" : ""));
    for (const auto &[k, v] : m->settings.items()) cfg[k] = v;
    window->apply_settings(read_settings(cfg));
  };
  cb.music = [&](MusicPress::Ask a) { calls.push_back(a == MusicPress::Ask::link ? "link" : "skip"); };
  OverlayWindow win(host_path(UI_FONTS_DIR), cb);
  window = &win;
  ASSERT_TRUE(win.create(read_settings(cfg)));
  win.set_rows(rows_for(demo_view()));
  SendMessageW(win.hwnd(), WM_HOTKEY, RADIO_HOTKEY_ID, 0);
  ASSERT_TRUE(win.scene().music());
  win.toggle_edit();
  auto find = [&](MusicPart part) {
    const RectF b = win.scene().music_rect();
    for (float y = b.y; y < b.bottom(); y += 1)
      for (float x = b.x; x < b.right(); x += 1)
        if (win.scene().hit(x, y).kind == Hit::Kind::music && win.scene().hit(x, y).music == part)
          return std::optional<POINT>(POINT{static_cast<LONG>(x + 2), static_cast<LONG>(y + 2)});
    return std::optional<POINT>();
  };
  auto click = [&](POINT p) {
    SendMessageW(win.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    SendMessageW(win.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  };
  const auto link = find(MusicPart::link);
  ASSERT_TRUE(link) << "not linked: the panel offers the link";
  click(*link);

  MusicPanel playing;
  playing.linked = true;
  playing.now = MusicTrackLine{"Night Drive", "", 200000};
  win.set_music_panel(playing);
  EXPECT_EQ(win.scene().music_panel().volume, 60) << "the settings' side stays";
  const auto mute = find(MusicPart::mute);
  ASSERT_TRUE(mute);
  click(*mute);
  EXPECT_EQ(win.scene().music_panel().volume, 0);
  click(*mute);
  EXPECT_EQ(win.scene().music_panel().volume, 60);
  const auto slider = find(MusicPart::slider);
  ASSERT_TRUE(slider);
  const RectF b = win.scene().music_rect();
  SendMessageW(win.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(slider->x, slider->y));
  SendMessageW(win.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<int>(b.right()), slider->y));
  SendMessageW(win.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(static_cast<int>(b.right()), slider->y));
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "link", R"({"radio_volume":0,"radio_volume_before_mute":60} done)",
                       R"({"radio_volume":60,"radio_volume_before_mute":60} done)", R"({"radio_volume":0})",
                       R"({"radio_volume":100})", R"({"radio_volume":100} done)"}));
  // The toolbar's music button closes it again.
  const RectF tool = tool_button_rect(ToolButton::music);
  click(POINT{static_cast<LONG>(tool.x + tool.w / 2), static_cast<LONG>(tool.y + tool.h / 2)});
  EXPECT_FALSE(win.scene().music());
}

}  // namespace
}  // namespace veskar::overlay::ui
