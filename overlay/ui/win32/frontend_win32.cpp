// The window frontend of the application: runs the Win32 message loop on the interface thread, shows
// the OverlayWindow and wires its card, drag and toolbar to the core (LocalAudio, settings, logger).
#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "core/frontend.h"
#include "core/local_audio.h"
#include "core/logger.h"
#include "core/overlay_model.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/talk_stats.h"
#include "overlay/ui/core/person_prefs.h"
#include "overlay/ui/core/settings_form.h"
#include "overlay/ui/win32/overlay_window.h"
#include "overlay/ui/win32/settings_window.h"
#include "overlay/ui/win32/text_prompt.h"
#include "overlay/ui/win32/tray_icon.h"
#include "veskar/utf.h"

namespace veskar::overlay {
namespace {

using ui::OverlayWindow;

// Bridges the core and the overlay window in both directions on one thread. Model changes pass
// through to_view() and reach the window as a fresh snapshot, while the window, the tray and the
// dialogs call back into lambdas that change audio, statistics or the configuration. Configuration
// edits follow one order: change ctx_.cfg, save it, then hand the result to the window if its look
// depends on it. run() has to create the window before it hooks up the notice and the model, and
// it closes the window when the loop ends.
ui::ViewData to_view(const PluginView &v) {
  ui::ViewData out;
  out.talking = v.talking;
  out.whisper_shout = v.whisper_shout;
  out.local_sess = v.local_sess;
  out.local_ch = v.local_ch;
  for (const auto &[id, u] : v.users)
    out.users[id] = {u.name, u.ch, u.self_mute, u.self_deaf, u.hash, u.local_mute};
  out.channels = v.channels;
  out.local_audio = v.local_audio;
  out.connected = v.plugin_connected;
  return out;
}

class UiFrontend : public OverlayFrontend {
 public:
  explicit UiFrontend(AppContext &ctx)
      : ctx_(ctx), thread_(GetCurrentThreadId()), window_(program_dir() / "assets" / "fonts", callbacks()) {}

  ~UiFrontend() override {
    if (app_icon_)
      DestroyIcon(app_icon_);  // the shell keeps its own copy; a shared system icon is left alone
  }

  int run() override {
    // request_stop() posts to this id, so it must name the thread that runs the loop, even if the
    // object was built on another.
    thread_ = GetCurrentThreadId();
    // Gives the reference below something to bind to when there is no configuration; it is never
    // written or saved.
    static Json empty = Json::object();
    Json &cfg = ctx_.cfg ? *ctx_.cfg : empty;
    if (!window_.create(nlohmann::json(cfg))) return 1;
    ctx_.on_deploy_notice = [this] { show_notice(); };
    // A notice set before the hook above existed would otherwise not show until the next one.
    show_notice();
    // The listener only reports later changes, so the current view is also pushed once by hand.
    ctx_.model.add_listener([this] { window_.set_view(to_view(ctx_.model.view())); });
    window_.set_view(to_view(ctx_.model.view()));
    // post() sends its message only once there is a window, and the handler takes the whole queue,
    // so one empty job is enough to drain the earlier ones.
    window_.post([] {});  // runs whatever was posted before the window existed
    app_icon_ = ui::TrayIcon::load_app_icon(program_dir() / "assets" / "icon.ico");
    tray_.add(app_icon_, L"Veskar");
    MSG msg;
    int code = 0;
    while (true) {
      // GetMessageW has three outcomes: -1 for an error, 0 for WM_QUIT, anything else for a
      // message. Tested as a plain bool, -1 would pass for a message; here it leaves the loop with
      // code 0 and the cleanup below still runs.
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) break;
      if (got == 0) {
        code = static_cast<int>(msg.wParam);
        break;
      }
      // A message one of the dialogs has consumed must not be dispatched a second time.
      if (prompt_.dialog_message(msg) || settings_window_.dialog_message(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    ctx_.on_deploy_notice = nullptr;  // the window goes; the context outlives it
    window_.close();
    return code;
  }

  // PostQuitMessage would reach only the calling thread's queue; this form also works from other
  // threads. The zero wParam becomes run()'s return value.
  void request_stop() override { PostThreadMessageW(thread_, WM_QUIT, 0, 0); }
  void post(std::function<void()> fn) override { window_.post(std::move(fn)); }

  // The deployment's notice as the core leaves it in the context.
  void show_notice() {
    const auto &notice = ctx_.deploy_notice;
    notice_folder_ = notice ? notice->folder : std::filesystem::path();
    if (!notice) {
      window_.set_notice(std::nullopt);
      return;
    }
    // Without a folder the button gets no label, as open_folder() would have nothing to open.
    window_.set_notice(ui::Notice{notice->text, notice->folder.empty() ? "" : notice->button});
  }

 private:
  // Runs while window_ is being constructed, before the members declared after it exist. The
  // lambdas may name those members only because they are called later.
  ui::OverlayCallbacks callbacks() {
    ui::OverlayCallbacks cb;
    cb.log = [this](const std::string &line) { ctx_.logger.log(line); };
    cb.notice_button = [this] { open_folder(notice_folder_); };
    cb.each_second = [this] {
      if (stats_) {
        // Must be the same clock that on_stats() passes to click_stats(), or the two times could
        // not be compared.
        ui::expire_reset(*stats_, static_cast<std::int64_t>(GetTickCount64()));
        show_stats();  // the figures grow while people talk
      }
    };
    cb.tool = [this](ui::ToolButton b) {
      if (b == ui::ToolButton::stats) toggle_stats();
      if (b == ui::ToolButton::settings) open_settings();
    };
    cb.stats_part = [this](ui::StatsPart part) { on_stats(part); };
    // Handles may be null while a dialog is closed; the window skips null and hidden ones.
    cb.other_windows = [this] { return std::vector<HWND>{settings_window_.hwnd(), prompt_.hwnd()}; };
    cb.moved = [this](int x, int y) {
      if (!ctx_.cfg) return;
      (*ctx_.cfg)["x"] = x;
      (*ctx_.cfg)["y"] = y;
      save();
    };
    cb.mute = [this](std::uint32_t user, bool mute) { ctx_.audio.set_mute(user, mute); };
    // Calls (-3, false), (-4, false), (-4, true) begin one drag, step twice and end it; the
    // closing value is not used, so the last step must carry the final volume. A lone (0, true)
    // goes straight to set_volume(). If the drag could not begin, dragging_ stays false and the
    // next step tries again.
    cb.volume = [this](std::uint32_t user, int db, bool done) {
      if (!done) {
        if (!dragging_) dragging_ = ctx_.audio.begin_volume_drag(user);
        ctx_.audio.step_volume(user, db);
      } else if (dragging_) {
        dragging_ = false;
        ctx_.audio.end_volume_drag();
      } else {
        ctx_.audio.set_volume(user, db);
      }
    };
    cb.priority = [this](std::uint32_t user, bool on) {
      // Settings are stored under the person's key, not the session id; someone who has left has
      // no key and nothing is changed.
      const auto key = key_of(user);
      if (!ctx_.cfg || !key) return;
      ui::set_priority(*ctx_.cfg, *key, on);
      save();
      window_.apply_settings(nlohmann::json(*ctx_.cfg));
    };
    cb.edit_nickname = [this](std::uint32_t user) {
      const auto key = key_of(user);
      if (!ctx_.cfg || !key) return;
      POINT at{};
      GetCursorPos(&at);
      std::string error;
      // The answer comes later, when the user may be gone, so the key is captured by value and the
      // configuration checked again. An empty optional leaves the nickname as it was.
      if (!prompt_.open(
              L"Nickname", ui::nickname_of(*ctx_.cfg, *key), at,
              [this, key = *key](std::optional<std::string> text) {
                if (!text || !ctx_.cfg) return;
                ui::set_nickname(*ctx_.cfg, key, *text);
                save();
                window_.apply_settings(nlohmann::json(*ctx_.cfg));
              },
              &error))
        ctx_.logger.log(error);
    };
    cb.stored_mutes = [this] {
      ui::MutedKeys keys;
      const auto prefs = ctx_.audio.to_json();  // kept alive for the loop: items() only views it
      // value() throws on anything but an object, hence the check first. An entry without "mute"
      // counts as not muted.
      for (const auto &[key, pref] : prefs.items())
        if (pref.is_object() && pref.value("mute", false)) keys.insert(key);
      return keys;
    };
    cb.card_for = [this](std::uint32_t user) {
      ui::CardState card;
      card.user = user;
      const auto &users = ctx_.model.view().users;
      const auto it = users.find(user);
      // An unknown user yields a card that carries only the id.
      if (it == users.end()) return card;
      const std::string key = person_key(it->second);
      card.title = it->second.name;
      card.capable = ctx_.audio.capable();
      const AudioPreference pref = ctx_.audio.preference(key);
      card.mute = pref.mute;
      card.db = pref.db;
      if (ctx_.cfg) {
        card.priority = ui::has_priority(*ctx_.cfg, key);
        card.nickname = ui::nickname_of(*ctx_.cfg, key);
      }
      return card;
    };
    return cb;
  }

  ui::TrayIcon::Callbacks tray_callbacks() {
    ui::TrayIcon::Callbacks cb;
    cb.log = [this](const std::string &line) { ctx_.logger.log(line); };
    cb.edit_on = [this] { return !window_.click_through(); };
    cb.folder_open = [this] { return !notice_folder_.empty(); };
    cb.command = [this](ui::TrayIcon::Command c) {
      switch (c) {
        case ui::TrayIcon::Command::edit:
          window_.toggle_edit();
          break;
        case ui::TrayIcon::Command::settings:
          open_settings();
          break;
        case ui::TrayIcon::Command::stats:
          toggle_stats();
          break;
        case ui::TrayIcon::Command::quit:
          // Quitting goes through the message loop, so run() still does its cleanup.
          request_stop();
          break;
        case ui::TrayIcon::Command::open_folder:
          open_folder(notice_folder_);
          break;
      }
    };
    return cb;
  }

  void open_settings() {
    // The settings window works on a copy; its edits reach the live configuration only through
    // applied.
    if (ctx_.cfg) settings_window_.open(nlohmann::json(*ctx_.cfg));
  }

  ui::SettingsWindow::Callbacks settings_callbacks() {
    ui::SettingsWindow::Callbacks cb;
    cb.log = [this](const std::string &line) { ctx_.logger.log(line); };
    cb.applied = [this](const nlohmann::json &next) {
      if (!ctx_.cfg) return;
      // Copies only known fields, so a key outside these lists keeps its live value even if the
      // window's copy is older.
      for (const ui::Field &f : ui::settings_fields()) {
        if (next.contains(f.key)) (*ctx_.cfg)[f.key] = next[f.key];
      }
      // The theme's table only says which colour keys count; the values come from next, not from
      // the table.
      for (const auto &[key, value] : ui::theme_colours(next.value("theme", "")))
        if (next.contains(key)) (*ctx_.cfg)[key] = next[key];
      save();
      window_.apply_settings(nlohmann::json(*ctx_.cfg));  // a later registration of the hotkeys
    };
    return cb;
  }

  static Period period_of(ui::StatsPeriod p) {
    return p == ui::StatsPeriod::today  ? Period::TODAY
           : p == ui::StatsPeriod::week ? Period::WEEK
                                        : Period::ALL;
  }

  void toggle_stats() {
    if (stats_) {
      // Drops the chosen period and channel too, so the card reopens with its defaults.
      stats_.reset();
      window_.set_stats(std::nullopt);
      return;
    }
    stats_.emplace();
    show_stats();
  }

  // Refills the card's figures from the statistics for its period and channel.
  void show_stats() {
    if (!stats_) return;
    const Period p = period_of(stats_->period);
    auto lines = [](const std::vector<std::pair<std::string, TalkStats::Seconds>> &in) {
      std::vector<ui::StatsLine> out;
      for (const auto &[name, secs] : in)
        out.push_back({name.empty() ? "(no channel)" : name, TalkStats::clock(secs), secs});
      return out;
    };
    stats_->channels = lines(ctx_.stats.channels(p));
    // Checked against the list just refilled: a selected channel that has no entry in this period
    // is deselected, or the ranking would be asked for a channel the card no longer lists.
    if (stats_->channel && std::none_of(stats_->channels.begin(), stats_->channels.end(),
                                        [&](const ui::StatsLine &l) { return l.name == *stats_->channel; }))
      stats_->channel.reset();
    std::optional<std::string> channel = stats_->channel;
    // Turns the display label back into the nameless channel the statistics know. No selection
    // stays an empty optional, which is a different query.
    if (channel && *channel == "(no channel)") channel = "";
    stats_->ranking = lines(ctx_.stats.ranking(p, channel));
    window_.set_stats(stats_);
  }

  void on_stats(ui::StatsPart part) {
    if (!stats_) return;
    // The card is passed by reference and may be changed by the click; the returned action is what
    // remains to be done here.
    switch (ui::click_stats(*stats_, part, static_cast<std::int64_t>(GetTickCount64()))) {
      case ui::StatsAction::reset:
        ctx_.stats.reset(period_of(stats_->period));
        show_stats();
        break;
      case ui::StatsAction::refill:
        show_stats();
        break;
      case ui::StatsAction::close:
        // stats_ is set at this point, so the toggle closes the card; it must not be used
        // afterwards.
        toggle_stats();
        break;
      case ui::StatsAction::none:
        break;
    }
  }

  std::optional<std::string> key_of(std::uint32_t user) const {
    const auto &users = ctx_.model.view().users;
    const auto it = users.find(user);
    if (it == users.end()) return std::nullopt;
    return person_key(it->second);
  }

  void open_folder(const std::filesystem::path &folder) {
    if (folder.empty()) return;
    // ShellExecuteW reports success as a value above 32.
    const auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window_.hwnd(), L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (r <= 32) ctx_.logger.log("open the plugin folder failed: error " + std::to_string(r));
  }

  // A failed save is only logged; the change stays in memory and goes out with the next successful
  // save.
  void save() {
    std::string error;
    if (ctx_.cfg && !ctx_.settings.save_cfg(*ctx_.cfg, &error))
      ctx_.logger.log("settings save failed: " + error);
  }

  AppContext &ctx_;
  DWORD thread_;
  // Declared before the dialogs and the tray, so it is destroyed after them.
  OverlayWindow window_;
  ui::TextPrompt prompt_;
  ui::TrayIcon tray_{tray_callbacks()};
  ui::SettingsWindow settings_window_{settings_callbacks()};
  HICON app_icon_ = nullptr;
  // Holds a value exactly while the statistics card is open.
  std::optional<ui::StatsCard> stats_;
  // True from a successful begin_volume_drag() until the matching end.
  bool dragging_ = false;
  std::filesystem::path notice_folder_;
};

}  // namespace

// The frontend keeps a reference to ctx, which must outlive it.
std::unique_ptr<OverlayFrontend> make_ui_frontend(AppContext &ctx) {
  return std::make_unique<UiFrontend>(ctx);
}

}  // namespace veskar::overlay
