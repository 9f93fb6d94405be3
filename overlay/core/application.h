// Application: everything of "Veskar.exe" but the window and the process start-up, and the one object
// the window's commands go to. It owns the settings (the file's object and its typed reading), the
// plugin link (shared view, reader, sender), the per-person preferences, the row builder and the
// statistics, and the channel's shared music once the program installs its player. The interface
// thread is the one that calls run(); the reader posts its news there, so the
// preferences, the rows and the statistics are only ever touched on that thread. frontend_mutex_ guards
// the frontend pointer against the reader's posts while run() starts and ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/clan_seam.h"
#include "core/command.h"
#include "core/frontend.h"
#include "core/local_audio.h"
#include "core/logger.h"
#include "core/move_notices.h"
#include "core/music/clan_music.h"
#include "core/plugin_commands.h"
#include "core/plugin_reader.h"
#include "core/rows.h"
#include "core/settings.h"
#include "core/shared_view.h"
#include "core/talk_stats.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay {

class Application : private ReaderListener, private PersonPrefs {
 public:
  using Clock = LocalAudio::Clock;
  using SettingsListener = std::function<void(const Settings &settings, Parts changed)>;
  using RowsListener = std::function<void(const RowModel &rows)>;
  using ClanListener = std::function<void()>;
  using MusicListener = std::function<void()>;

  // Loads the settings (taking over an older file first) and the statistics.
  Application(std::filesystem::path install_dir, std::optional<std::filesystem::path> legacy_dir,
              Logger &logger, Clock clock = std::chrono::steady_clock::now);
  ~Application() override;

  AppContext &context() { return ctx_; }

  // Starts the reader, runs the frontend's loop on this thread until it stops, then stops the reader
  // and saves the statistics. Returns the frontend's exit code.
  int run(OverlayFrontend &frontend);
  // Any thread: ends run().
  void request_stop();
  // Any thread: another start of the program knocked; the window is asked to come into view.
  void another_start();

  // Interface thread from here on.
  const Settings &settings() const { return settings_; }
  const Json &config() const { return cfg_; }  // the settings file's object, as it is saved
  const RowModel &rows() const { return rows_; }
  const PluginView &view() const { return *view_; }

  // Carries out what the user asked for in the window; rows and settings listeners hear of the result.
  void execute(const Command &command);
  // The settings form's result: its keys (and a theme's colours) over the settings, saved, and every
  // listener of a part whose settings changed told.
  void apply_settings(const Json &form);
  // listener hears of every later change that touches one of parts.
  void subscribe(Parts parts, SettingsListener listener);
  // listener hears of every change of the rows, with the rows.
  void on_rows(RowsListener listener);
  // Forgets every listener: a frontend that goes calls it, so that nothing calls into it afterwards.
  void drop_listeners();
  // Rebuilds the rows when time alone has changed them (a silence passed a timeout, a join highlight
  // ended); the frontend calls it a few times a second. Cheap until that time comes.
  void tick();

  // The person's nickname as stored, for the nickname prompt; "" for none or an unknown user.
  std::string nickname_of(std::uint32_t user) const;

  // The link to the clan service, built by the program before run() (none: the application runs
  // unlinked). The application owns it, feeds it the plugin view and starts and stops it with run().
  void install_clan_link(const ClanLinkFactory &factory);
  ClanLinkApi *clan() { return clan_.get(); }
  // listener hears of every change of the link's texts and status.
  void on_clan(ClanListener listener);
  // "Muted by <officer>" for a person a clan push holds, else "".
  std::string clan_label(std::uint32_t user) const { return clan_ ? clan_->label(user) : std::string(); }
  // "Quiet: <officer> is briefing" while a deafen is in force, else "".
  std::string clan_notice() const { return clan_ ? clan_->quiet_notice() : std::string(); }
  // The PC holds a device token (the music panel offers "Link this PC" while it does not).
  bool clan_linked() const { return clan_ && clan_->status().link == ClanStatus::Link::linked; }

  // The channel's shared music, played by the program's player (the factory: the platform's media
  // framework), fed by the clan link installed here and ticked MUSIC_TICK_MS apart while run() runs.
  static constexpr int MUSIC_TICK_MS = 250;
  void install_music(music::ClanMusic::PlayerFactory factory);
  music::ClanMusic *music() { return music_.get(); }
  music::MusicView music_view() const { return music_ ? music_->view() : music::MusicView{}; }
  // listener hears after every tick of the music and every message of the hub's about it.
  void on_music(MusicListener listener);

 private:
  void on_plugin_version(const std::string &version) override;
  void on_view_changed() override;
  void on_local_session_changed() override;
  const std::string *nickname(const std::string &key, const std::string &name) const override;
  int priority_rank(const std::string &key, const std::string &name) const override;
  AudioPreference audio(const std::string &key) const override;

  void refresh();  // interface thread
  void music_changed();
  // The language the "language" setting and the system's own choose, for every later text.
  void apply_language();
  void rebuild_rows();
  void settings_changed();
  void save();
  void save_local_audio(const nlohmann::ordered_json &local_audio);
  std::optional<std::string> key_of(std::uint32_t user) const;
  // Changes the settings' entry of a person in the last view (priority, nickname), saves, tells.
  void edit_person(std::uint32_t user, const std::function<void(const std::string &key)> &edit);
  std::int64_t now_ms() const;
  void post(std::function<void()> fn) EXCLUDES(frontend_mutex_);

  Logger &logger_;
  Clock clock_;
  SettingsStore store_;
  Json cfg_;
  Settings settings_;
  PluginCommands commands_;
  SharedView shared_;
  LocalAudio audio_;
  TalkStats stats_;
  AppContext ctx_;
  std::shared_ptr<const PluginView> view_ = std::make_shared<const PluginView>();
  SpeakTracker tracker_;
  MoveNotices moves_;
  RowModel rows_;
  std::int64_t rows_due_ms_ = NO_ROW_CHANGE;
  bool dragging_ = false;
  std::vector<std::pair<Parts, SettingsListener>> settings_listeners_;
  std::vector<RowsListener> rows_listeners_;
  std::vector<ClanListener> clan_listeners_;
  std::vector<MusicListener> music_listeners_;
  std::unique_ptr<music::ClanMusic> music_;  // after the link: the link's callbacks reach it
  std::unique_ptr<ClanLinkApi> clan_;        // destroyed first (the destructor): it calls into the above
  std::atomic<bool> refresh_pending_{false};
  Mutex frontend_mutex_;
  OverlayFrontend *frontend_ GUARDED_BY(frontend_mutex_) = nullptr;
  bool stop_requested_ GUARDED_BY(frontend_mutex_) = false;
  PluginReader reader_;  // last: its thread uses everything above
};

}  // namespace veskar::overlay
