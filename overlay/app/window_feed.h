// What both frontends do with the application's events, apart from their windows and loops: the
// application's listeners, which notice shows (the deployment's, then a ready update's, then the clan's
// "Quiet: ..."), what the notice's button does, the statistics card's life, the clan's channel tree panel
// and the tray menu's commands. A frontend implements WindowFeed::Window for its platform's window and
// calls the feed; everything here runs on the interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/application.h"
#include "core/frontend.h"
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
  void listen();

  // The listeners go (they call into the window); listen() adds them again.
  void forget();

  // The deployment's notice as the core leaves it in the context; without one, a ready update's; the
  // clan's "Quiet: ..." while a deafen is in force otherwise.
  void show_notice();

  // The ready update's button restarts; the deployment's opens its folder.
  void notice_button();

  // The folder the deployment's notice offers; empty while none does.
  const std::filesystem::path &notice_folder() const { return notice_folder_; }

  void toggle_stats();

  bool stats_open() const { return stats_.has_value(); }

  // Each second while the card is open: the figures grow while people talk.
  void each_second(std::int64_t now_ms);

  void on_stats(ui::StatsPart part, std::int64_t now_ms);

  // The clan's channel tree panel: while it is open the link keeps the hub's tree coming.
  void toggle_tree();

  bool tree_open() const { return tree_open_; }

  void tray_command(ui::TrayCommand c);

 private:
  // Refills the card's figures from the statistics for its period and channel.
  void show_stats();

  void show_tree();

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
