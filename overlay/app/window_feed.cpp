/*
 * Passes application events and user clicks on to a Window, keeping just enough state to choose
 * what it shows: the open statistics card, the tree's open flag and which notice is up. The
 * application's listeners and the user's toggles meet in the same show methods, which compute the
 * content afresh from the context, hand it to the window and then call changed(). Nothing arrives
 * from the application until listen() has run, and forget() has to come before the window goes,
 * since the listeners hold this feed.
 */
#include "app/window_feed.h"

#include "core/i18n/tr.h"

namespace veskar::overlay {

void WindowFeed::listen() {
  if (listening_) return;
  listening_ = true;
  Application &app = ctx_.app;
  app.on_rows([this](const RowModel &rows) {
    window_.show_rows(rows);
    // show_notice() reads the text back through app.rows(), which works because the application
    // stores new rows before calling its listeners. It also updates clan_notice_, so later rows
    // with the same text skip this.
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

void WindowFeed::forget() {
  ctx_.app.drop_listeners();
  listening_ = false;
}

void WindowFeed::show_notice() {
  const auto &notice = ctx_.deploy_notice;
  notice_folder_ = notice ? notice->folder : std::filesystem::path();
  clan_notice_ = ctx_.app.rows().clan_notice;
  // Must agree with the branch taken below: notice_button() chooses between restart and folder by
  // this flag, not by the text on screen.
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

void WindowFeed::notice_button() {
  if (notice_update_ && ctx_.update.restart_now)
    ctx_.update.restart_now();
  else
    window_.open_folder(notice_folder_);
}

void WindowFeed::toggle_stats() {
  if (stats_) {
    stats_.reset();
    window_.show_stats(std::nullopt);
    window_.changed();
    return;
  }
  stats_.emplace();
  show_stats();
}

void WindowFeed::each_second(std::int64_t now_ms) {
  if (!stats_) return;
  ui::expire_reset(*stats_, now_ms);
  show_stats();
}

void WindowFeed::on_stats(ui::StatsPart part, std::int64_t now_ms) {
  if (!stats_) return;
  switch (ui::click_stats(*stats_, part, now_ms)) {
    case ui::StatsAction::reset:
      // The card's own period goes to the reset, and the refill afterwards puts the emptied
      // figures on screen without waiting for each_second().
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

void WindowFeed::toggle_tree() {
  tree_open_ = !tree_open_;
  // With no link installed the flag still flips, and show_tree() builds the panel from a null
  // clan().
  if (ClanLinkApi *clan = ctx_.app.clan()) clan->watch_tree(tree_open_);
  show_tree();
}

void WindowFeed::tray_command(ui::TrayCommand c) {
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

void WindowFeed::show_stats() {
  if (!stats_) return;
  ui::fill_stats(*stats_, ctx_.stats);
  window_.show_stats(stats_);
  window_.changed();
}

void WindowFeed::show_tree() {
  window_.show_tree(tree_open_ ? std::optional(ui::clan_tree_panel(ctx_.app.clan())) : std::nullopt);
  window_.changed();
}

}  // namespace veskar::overlay
