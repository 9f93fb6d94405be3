// Shows the overlay with the scripted view for the screenshot script: "ui_demo <fonts> <mode> <ms>",
// mode "view" (click-through), "edit" (edit mode with the toolbar), "panel" (the panel look) or "card"
// (edit mode with a person's card open and the notice of an outdated plugin) or "stats" (the talk-time
// card and the music panel, with the notification-area icon shown) or "settings" (the settings window beside
// it, its "Clan" section showing a code to confirm) or "tree" (edit mode with the clan's channel tree
// beside the list; its box is printed too). Prints the window's extended style and its rectangle once it
// is drawn.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "../clan/idle_clan_link.h"
#include "demo_view.h"
#include "ui/win32/clan_section.h"
#include "ui/win32/overlay_window.h"
#include "ui/win32/settings_window.h"
#include "ui/win32/tray_icon.h"

using namespace veskar::overlay;
using namespace veskar::overlay::ui;

namespace {
// The settings window's "Clan" section as a player sees it while he confirms the code on the hub's page.
class LinkingClan : public test::IdleClanLink {
 public:
  ClanStatus status() const override {
    ClanStatus s;
    s.link = ClanStatus::Link::linking;
    s.hub_address = "https://hub.example.org";
    s.user_code = "BCDF-GHJK";
    s.verification_uri = "https://hub.example.org/link";
    s.verification_uri_complete = "https://hub.example.org/link?code=BCDF-GHJK";
    s.message = "Open https://hub.example.org/link and enter the code BCDF-GHJK.";
    return s;
  }
};
}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc != 4) return 2;
  const std::wstring mode = argv[2];
  OverlayCallbacks cb;
  cb.log = [](const std::string &line) { std::printf("log: %s\n", line.c_str()); };
  OverlayWindow win(argv[1], cb);
  Json settings = {{"x", 60}, {"y", 80}, {"hotkey", "ctrl+alt+f11"}, {"radio_hotkey", "ctrl+alt+f12"}};
  if (mode == L"panel") settings["overlay_style"] = "panel";
  if (!win.create(read_settings(settings))) return 3;
  // Marrow is a priority person with a nickname and a raised volume: the card shows all three.
  DemoPrefs prefs;
  prefs.nicknames["h-marrow"] = "Tank";
  prefs.priority["h-marrow"] = 0;
  prefs.audio_prefs["h-marrow"] = {false, 6};
  win.set_rows(rows_for(demo_view(), prefs));
  if (mode == L"edit" || mode == L"card" || mode == L"tree") win.toggle_edit();
  if (mode == L"tree") {
    win.set_clan_tree(demo_clan_tree());
    RECT wr{};
    GetWindowRect(win.hwnd(), &wr);
    const RectF b = win.scene().clan_tree_rect();
    const float x = b.x + win.scene().left_extent();
    std::printf("tree=%ld,%ld,%ld,%ld\n", wr.left + std::lround(x), wr.top + std::lround(b.y),
                wr.left + std::lround(x + b.w), wr.top + std::lround(b.bottom()));
  }
  TrayIcon tray({});
  if (mode == L"stats") {
    win.toggle_edit();
    StatsCard card;
    card.period = Period::week;
    card.channels = {{"Raid Night", "1:02:10", 3730}, {"Lobby", "4:05", 245}};
    card.ranking = {{"Marrow", "41:20", 2480}, {"Kestrel", "15:02", 902}, {"Sable", "5:48", 348}};
    win.set_stats(card);
    SendMessageW(win.hwnd(), WM_HOTKEY, RADIO_HOTKEY_ID, 0);  // the second hotkey: the music panel
    if (!tray.add(TrayIcon::load_app_icon(L"missing.ico"), L"Veskar")) std::printf("log: no tray icon\n");
  }
  LinkingClan clan;
  SettingsWindow settings_window(SettingsWindow::Callbacks{});
  settings_window.add_section(std::make_unique<ClanSection>(ClanSection::Callbacks{&clan, nullptr, nullptr}));
  if (mode == L"settings") {
    if (!settings_window.open(settings)) return 4;
    RECT sr{};
    GetWindowRect(settings_window.hwnd(), &sr);
    std::printf("settings=%ld,%ld,%ld,%ld\n", sr.left, sr.top, sr.right, sr.bottom);
  }
  if (mode == L"card") {
    win.set_notice(Notice{"Mumble plugin is outdated", "Open the plugin folder"});
    for (int y = 0; y < 300; y += 2) {
      if (win.scene().hit(12, static_cast<float>(y)).kind == Hit::Kind::person) {
        SendMessageW(win.hwnd(), WM_RBUTTONUP, 0, MAKELPARAM(12, y + 4));
        break;
      }
    }
  }
  RECT r{};
  GetWindowRect(win.hwnd(), &r);
  std::printf("exstyle=0x%08lx rect=%ld,%ld,%ld,%ld\n",
              static_cast<unsigned long>(GetWindowLongW(win.hwnd(), GWL_EXSTYLE)), r.left, r.top, r.right,
              r.bottom);
  std::fflush(stdout);
  const ULONGLONG end = GetTickCount64() + _wtoi(argv[3]);
  MSG msg;
  while (GetTickCount64() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  win.close();
  return 0;
}
