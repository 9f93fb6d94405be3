// The window frontend of the application: runs the Win32 message loop on the interface thread, shows
// the OverlayWindow with the application's rows and settings, and hands the window's commands to the
// application object.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "app/window_feed.h"
#include "core/application.h"
#include "core/frontend.h"
#include "core/i18n/tr.h"
#include "core/logger.h"
#include "core/platform.h"
#include "core/talk_stats.h"
#include "ui/core/clan_tree_panel.h"
#include "ui/core/music_input.h"
#include "ui/win32/clan_section.h"
#include "ui/win32/overlay_window.h"
#include "ui/win32/settings_window.h"
#include "ui/win32/text_prompt.h"
#include "ui/win32/tray_icon.h"
#include "veskar/utf.h"

namespace veskar::overlay {
namespace {

using ui::OverlayWindow;

class UiFrontend : public OverlayFrontend, private WindowFeed::Window {
 public:
  explicit UiFrontend(AppContext &ctx)
      : ctx_(ctx),
        feed_(ctx, *this),
        thread_(GetCurrentThreadId()),
        window_(program_dir() / "assets" / "fonts", callbacks()) {
    auto clan = std::make_unique<ui::ClanSection>(ui::ClanSection::Callbacks{
        ctx_.app.clan(), ui::open_in_browser, [this](const std::string &line) { ctx_.logger.log(line); }});
    clan_section_ = clan.get();
    settings_window_.add_section(std::move(clan));
  }

  ~UiFrontend() override {
    feed_.forget();  // the listeners call into this frontend's window
    if (app_icon_)
      DestroyIcon(app_icon_);  // the shell keeps its own copy; a shared system icon is left alone
  }

  int run() override {
    thread_ = GetCurrentThreadId();
    Application &app = ctx_.app;
    if (!window_.create(app.settings())) return 1;
    ctx_.on_deploy_notice = [this] { feed_.show_notice(); };
    // Someone started the program again while it runs: open edit mode, so the overlay is seen and can
    // be moved at once (a start that does nothing looks broken).
    ctx_.on_another_start = [this] {
      if (window_.click_through()) window_.toggle_edit();
      window_.keep_on_top();
    };
    feed_.show_notice();
    feed_.listen();
    window_.set_rows(app.rows());
    show_music();
    window_.post([] {});  // runs whatever was posted before the window existed
    app_icon_ = ui::TrayIcon::load_app_icon(program_dir() / "assets" / "icon.ico");
    tray_.add(app_icon_, utf8_to_wide(i18n::tr("tray.tooltip")));
    MSG msg;
    int code = 0;
    while (true) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) break;
      if (got == 0) {
        code = static_cast<int>(msg.wParam);
        break;
      }
      if (prompt_.dialog_message(msg) || settings_window_.dialog_message(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    ctx_.on_deploy_notice = nullptr;  // the window goes; the context outlives it
    ctx_.on_another_start = nullptr;
    window_.close();
    return code;
  }

  void request_stop() override { PostThreadMessageW(thread_, WM_QUIT, 0, 0); }
  void post(std::function<void()> fn) override { window_.post(std::move(fn)); }

 private:
  // The window's side of the feed.
  void show_rows(const RowModel &rows) override { window_.set_rows(rows); }
  void show_settings(const Settings &settings, Parts) override { window_.apply_settings(settings); }
  void show_notice(std::optional<ui::Notice> notice) override { window_.set_notice(std::move(notice)); }
  void show_stats(const std::optional<ui::StatsCard> &stats) override { window_.set_stats(stats); }
  void show_tree(std::optional<ui::ClanTreePanel> tree) override { window_.set_clan_tree(std::move(tree)); }
  void show_clan() override { clan_section_->update(); }
  // The language changed: everything shown again in it at once. The overlay's scene sees the change by
  // itself; the notice was looked up again, an open settings window shows its new texts in place (the
  // tray's menu is made each time it opens).
  void retext() override {
    window_.render();
    settings_window_.retext();
  }
  void toggle_edit() override { window_.toggle_edit(); }
  void quit() override { request_stop(); }

  ui::OverlayCallbacks callbacks() {
    ui::OverlayCallbacks cb;
    cb.log = [this](const std::string &line) { ctx_.logger.log(line); };
    cb.notice_button = [this] { feed_.notice_button(); };
    cb.each_second = [this] { feed_.each_second(static_cast<std::int64_t>(GetTickCount64())); };
    cb.tool = [this](ui::ToolButton b) {
      if (b == ui::ToolButton::stats) feed_.toggle_stats();
      if (b == ui::ToolButton::settings) open_settings();
      if (b == ui::ToolButton::tree) feed_.toggle_tree();
    };
    cb.stats_part = [this](ui::StatsPart part) {
      feed_.on_stats(part, static_cast<std::int64_t>(GetTickCount64()));
    };
    cb.music = [this](ui::MusicPress::Ask ask) {
      ui::carry_out(ctx_.app, ask, [this] { open_clan_settings(); });
    };
    cb.other_windows = [this] { return std::vector<HWND>{settings_window_.hwnd(), prompt_.hwnd()}; };
    cb.tick = [this] { ctx_.app.tick(); };
    cb.command = [this](const Command &command) { ctx_.app.execute(command); };
    cb.edit_nickname = [this](std::uint32_t user) {
      if (!ctx_.app.view().users.count(user)) return;
      POINT at{};
      GetCursorPos(&at);
      std::string error;
      if (!prompt_.open(
              utf8_to_wide(i18n::tr("prompt.nickname")), ctx_.app.nickname_of(user), at,
              [this, user](std::optional<std::string> text) {
                if (text) ctx_.app.execute(NicknameCommand{user, *text});
              },
              &error))
        ctx_.logger.log(error);
    };
    return cb;
  }

  ui::TrayIcon::Callbacks tray_callbacks() {
    ui::TrayIcon::Callbacks cb;
    cb.log = [this](const std::string &line) { ctx_.logger.log(line); };
    cb.edit_on = [this] { return !window_.click_through(); };
    cb.folder_open = [this] { return !feed_.notice_folder().empty(); };
    cb.tree_on = [this] { return feed_.tree_open(); };
    cb.command = [this](ui::TrayIcon::Command c) { feed_.tray_command(c); };
    return cb;
  }

  void open_settings() override { settings_window_.open(ctx_.app.config()); }

  // "Link this PC" on the music panel: the settings window with the keyboard in its Clan section's
  // address field, where linking starts.
  void open_clan_settings() {
    open_settings();
    settings_window_.focus(clan_section_->control(ui::ClanSection::ADDRESS_ID));
  }

  // What the channel's music plays now, and whether the PC is linked, onto the panel.
  void show_music() override { window_.set_music_session(ctx_.app.music_view(), ctx_.app.clan_linked()); }

  ui::SettingsWindow::Callbacks settings_callbacks() {
    ui::SettingsWindow::Callbacks cb;
    cb.log = [this](const std::string &line) { ctx_.logger.log(line); };
    // The application saves them and tells the window (a later registration of the hotkeys).
    cb.applied = [this](const Json &next) { ctx_.app.apply_settings(next); };
    // The form as it stands, on the overlay only: nothing is saved and the hotkeys stay as they are.
    cb.preview = [this](const Json &form) {
      Settings shown = read_settings(form);
      shown.hotkey = ctx_.app.settings().hotkey;
      shown.radio_hotkey = ctx_.app.settings().radio_hotkey;
      window_.apply_settings(shown);
    };
    return cb;
  }

  void open_folder(const std::filesystem::path &folder) override {
    if (folder.empty()) return;
    // ShellExecuteW reports success as a value above 32.
    const auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window_.hwnd(), L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (r <= 32) ctx_.logger.log("open the plugin folder failed: error " + std::to_string(r));
  }

  AppContext &ctx_;
  WindowFeed feed_;
  DWORD thread_;
  OverlayWindow window_;
  ui::TextPrompt prompt_;
  ui::TrayIcon tray_{tray_callbacks()};
  ui::SettingsWindow settings_window_{settings_callbacks()};
  HICON app_icon_ = nullptr;
  ui::ClanSection *clan_section_ = nullptr;  // owned by the settings window
};

}  // namespace

std::unique_ptr<OverlayFrontend> make_ui_frontend(AppContext &ctx) {
  return std::make_unique<UiFrontend>(ctx);
}

}  // namespace veskar::overlay
