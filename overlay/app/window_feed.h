// What both frontends do with the application's events, apart from their windows and loops: the
// application's listeners, which notice shows (the deployment's, then a ready update's, then the clan's
// "Quiet: ..."), what the notice's button does, the statistics card's life, the clan's channel tree panel
// and the tray menu's commands. A frontend implements WindowFeed::Window for its platform's window and
// calls the feed; everything here runs on the interface thread. Header-only: each program links one
// frontend, and the one frontend's file includes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/application.h"
#include "core/frontend.h"
#include "core/i18n/tr.h"
#include "core/talk_stats.h"
#include "ui/core/clan_tree_panel.h"
#include "ui/core/paint.h"
#include "ui/core/stats_card.h"
#include "ui/core/tray.h"

namespace veskar::overlay {

class WindowFeed {
 public:
  // The platform's side: what a window shows, and the actions only the platform can take.
  class Window {
   public:
    virtual void show_rows(const RowModel &rows) = 0;
    virtual void show_settings(const Settings &settings, Parts changed) = 0;
    virtual void show_notice(std::optional<ui::Notice> notice) = 0;
    virtual void show_stats(const std::optional<ui::StatsCard> &stats) = 0;
    virtual void show_tree(std::optional<ui::ClanTreePanel> tree) = 0;
    virtual void show_music() = 0;  // what the channel's music plays, and whether the PC is linked
    virtual void show_clan() = 0;   // the settings' Clan section, where it is open
    // A new language: what the window keeps of its own texts (the notice is looked up again before).
    virtual void retext() = 0;
    virtual void toggle_edit() = 0;
    virtual void open_settings() = 0;
    virtual void open_folder(const std::filesystem::path &folder) = 0;
    virtual void quit() = 0;
    // After each of the feed's changes: a window that draws on demand draws, the tray's menu follows.
    virtual void changed() {}

   protected:
    virtual ~Window() = default;
  };

  WindowFeed(AppContext &ctx, Window &window) : ctx_(ctx), window_(window) {}

  // The application's listeners, added once until forget(): the frontend outlives its window's runs.
  void listen() {
    if (listening_) return;
    listening_ = true;
    Application &app = ctx_.app;
    app.on_rows([this](const RowModel &rows) {
      window_.show_rows(rows);
      if (rows.clan_notice != clan_notice_) show_notice();
      window_.changed();
    });
    app.subscribe(
        PART_LOOK | PART_ROWS | PART_HOTKEYS | PART_POSITION | PART_MUSIC,
        [this](const Settings &settings, Parts changed) { window_.show_settings(settings, changed); });
    app.subscribe(PART_TEXTS, [this](const Settings &, Parts) {
      show_notice();
      window_.retext();
    });
    // The link's status in the settings, a new tree, the link's state, talking in the clan; linked or not:
    // the music panel's offer to link.
    app.on_clan([this] {
      window_.show_clan();
      show_tree();
      window_.show_music();
    });
    app.on_music([this] { window_.show_music(); });
  }

  // The listeners go (they call into the window); listen() adds them again.
  void forget() {
    ctx_.app.drop_listeners();
    listening_ = false;
  }

  // The deployment's notice as the core leaves it in the context; without one, a ready update's; the
  // clan's "Quiet: ..." while a deafen is in force otherwise.
  void show_notice() {
    const auto &notice = ctx_.deploy_notice;
    notice_folder_ = notice ? notice->folder : std::filesystem::path();
    clan_notice_ = ctx_.app.rows().clan_notice;
    notice_update_ = !notice && !ctx_.update_ready.empty();
    if (notice)
      window_.show_notice(
          ui::Notice{i18n::tr(notice->text), notice->folder.empty() ? "" : i18n::tr(notice->button)});
    else if (notice_update_)
      window_.show_notice(ui::Notice{i18n::tr("notice.update_ready", {{"version", ctx_.update_ready}}),
                                     i18n::tr("notice.update_restart")});
    else if (!clan_notice_.empty())
      window_.show_notice(ui::Notice{clan_notice_, ""});
    else
      window_.show_notice(std::nullopt);
    window_.changed();
  }

  // The ready update's button restarts; the deployment's opens its folder.
  void notice_button() {
    if (notice_update_ && ctx_.update.restart_now)
      ctx_.update.restart_now();
    else
      window_.open_folder(notice_folder_);
  }

  // The folder the deployment's notice offers; empty while none does.
  const std::filesystem::path &notice_folder() const { return notice_folder_; }

  void toggle_stats() {
    if (stats_) {
      stats_.reset();
      window_.show_stats(std::nullopt);
      window_.changed();
      return;
    }
    stats_.emplace();
    show_stats();
  }

  bool stats_open() const { return stats_.has_value(); }

  // Each second while the card is open: the figures grow while people talk.
  void each_second(std::int64_t now_ms) {
    if (!stats_) return;
    ui::expire_reset(*stats_, now_ms);
    show_stats();
  }

  void on_stats(ui::StatsPart part, std::int64_t now_ms) {
    if (!stats_) return;
    switch (ui::click_stats(*stats_, part, now_ms)) {
      case ui::StatsAction::reset:
        ctx_.stats.reset(stats_->period);
        show_stats();
        break;
      case ui::StatsAction::refill:
        show_stats();
        break;
      case ui::StatsAction::close:
        toggle_stats();
        break;
      case ui::StatsAction::none:
        break;
    }
  }

  // The clan's channel tree panel: while it is open the link keeps the hub's tree coming.
  void toggle_tree() {
    tree_open_ = !tree_open_;
    if (ClanLinkApi *clan = ctx_.app.clan()) clan->watch_tree(tree_open_);
    show_tree();
  }

  bool tree_open() const { return tree_open_; }

  void tray_command(ui::TrayCommand c) {
    switch (c) {
      case ui::TrayCommand::edit:
        window_.toggle_edit();
        break;
      case ui::TrayCommand::settings:
        window_.open_settings();
        break;
      case ui::TrayCommand::stats:
        toggle_stats();
        break;
      case ui::TrayCommand::quit:
        window_.quit();
        break;
      case ui::TrayCommand::open_folder:
        window_.open_folder(notice_folder_);
        break;
      case ui::TrayCommand::check_updates:
        if (ctx_.update.check_now) ctx_.update.check_now();
        break;
      case ui::TrayCommand::clan_tree:
        toggle_tree();
        break;
    }
  }

 private:
  // Refills the card's figures from the statistics for its period and channel.
  void show_stats() {
    if (!stats_) return;
    ui::fill_stats(*stats_, ctx_.stats);
    window_.show_stats(stats_);
    window_.changed();
  }

  void show_tree() {
    window_.show_tree(tree_open_ ? std::optional(ui::clan_tree_panel(ctx_.app.clan())) : std::nullopt);
    window_.changed();
  }

  AppContext &ctx_;
  Window &window_;
  bool listening_ = false;
  std::optional<ui::StatsCard> stats_;
  bool tree_open_ = false;  // the clan's channel tree panel is open
  std::filesystem::path notice_folder_;
  bool notice_update_ = false;  // the notice shown is the ready update's: its button restarts
  std::string clan_notice_;     // the clan's notice the window shows now
};

}  // namespace veskar::overlay
