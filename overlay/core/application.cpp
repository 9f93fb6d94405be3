/*
 * Joins the plugin's view, the settings, the clan link and the music into one row model and tells
 * listeners what changed. Events from other threads enter through post() and continue on the
 * interface thread, where refresh() takes the newest view, feeds audio, clan and trackers, and
 * rebuild_rows() publishes the rows if they differ. User actions come in through execute() or
 * apply_settings(), which edit cfg_, from which settings_ is read again. The clan link and the
 * music must be installed before run(), which starts the link and decides about the music ticker
 * once.
 */
#include "core/application.h"

#include <algorithm>

#include "core/i18n/language.h"
#include "core/i18n/tr.h"
#include "core/overloaded.h"
#include "core/person_prefs.h"

namespace veskar::overlay {

// Members initialise in declaration order, and the steps here lean on it: the comma expression for
// stats_ migrates the old configuration before its directory is used and before the body loads the
// file. The lambdas given to audio_ reach commands_ and cfg_ through this.
Application::Application(std::filesystem::path install_dir, std::optional<std::filesystem::path> legacy_dir,
                         Logger &logger, Clock clock)
    : logger_(logger),
      clock_(clock),
      store_(std::move(install_dir), std::move(legacy_dir)),
      audio_([this](std::string_view w, std::uint32_t u, int v) { commands_.send(w, u, v); },
             [this](const nlohmann::ordered_json &j) { save_local_audio(j); }, std::move(clock)),
      stats_((store_.migrate_config(), store_.config_dir())),
      ctx_{*this, shared_, stats_, logger_, {}, {}, {}, std::nullopt, {}, {}, {}, {}},
      reader_(shared_, *this) {
  cfg_ = store_.load_cfg();
  settings_ = read_settings(cfg_);
  audio_.load(cfg_["local_audio"]);
  // clan_ is looked up at each call, so this can be set before install_clan_link() has run and
  // answers false until then.
  audio_.set_layer([this](std::uint32_t session) { return clan_ && clan_->held(session); });
  apply_language();
}

void Application::apply_language() {
  const std::string code = i18n::choose_language(settings_.language, i18n::system_ui_languages());
  std::string error;
  if (!i18n::set_ui_language(code, error))
    logger_.log("language " + code + " unavailable, English instead: " + error);
}

Application::~Application() {
  clan_.reset();
  reader_.stop();
  stats_.save();
}

std::int64_t Application::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

void Application::save() {
  std::string error;
  if (!store_.save_cfg(cfg_, &error)) logger_.log("settings save failed: " + error);
}

void Application::save_local_audio(const nlohmann::ordered_json &local_audio) {
  cfg_["local_audio"] = local_audio;
  save();
}

void Application::post(std::function<void()> fn) {
  MutexLock lock(frontend_mutex_);
  // Without a frontend the work is dropped, not queued. The lock is held across the call so that
  // run() cannot clear the pointer in the middle of it; the frontend's post() must therefore not
  // call back into this method.
  if (frontend_) frontend_->post(std::move(fn));
}

void Application::on_plugin_version(const std::string &version) {
  post([this, version] {
    ctx_.plugin_version = version;
    if (ctx_.deploy.on_plugin_version) ctx_.deploy.on_plugin_version(version);
  });
}

// Ten snapshots a second arrive; a busy interface thread folds a backlog into one refresh.
void Application::on_view_changed() {
  // If three snapshots arrive while the interface thread is busy, the first turns the flag from
  // false to true and posts; the other two find it true and do nothing. A dropped post would leave
  // the flag set and block later refreshes, so run() sets the frontend before it starts the
  // reader.
  if (!refresh_pending_.exchange(true)) post([this] { refresh(); });
}

void Application::on_local_session_changed() {
  post([this] {
    if (clan_) clan_->refresh();
  });
}

void Application::install_clan_link(const ClanLinkFactory &factory) {
  ClanServices services;
  services.post = [this](std::function<void()> fn) { post(std::move(fn)); };
  // A clan push goes into the layer, apart from the player's own preference, which own_mute reads.
  // Lifting the push thus leaves his own choice as it was.
  services.mute = [this](std::uint32_t session, bool mute) { audio_.layer_mute(session, mute); };
  services.own_mute = [this](const std::string &key) { return audio_.preference(key).mute; };
  services.account = [this] {
    // A missing key or a value that is not text reads as "", so a damaged settings file gives an
    // empty account field instead of an exception.
    auto text = [this](const char *key) {
      const auto it = cfg_.find(key);
      return it != cfg_.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return ClanAccount{text("hub_address"), text("account_token"), text("account_clan"),
                       text("account_member")};
  };
  services.save_account = [this](const ClanAccount &account) {
    cfg_["hub_address"] = account.hub_address;
    cfg_["account_token"] = account.token_value;
    cfg_["account_clan"] = account.clan;
    cfg_["account_member"] = account.member;
    save();
    settings_ = read_settings(cfg_);  // no part of the window draws these keys
  };
  // Rows first: a listener that then asks for rows() finds the new labels and clan notice in them.
  services.changed = [this] {
    rebuild_rows();
    for (const auto &listener : clan_listeners_) listener();
  };
  services.log = [this](const std::string &line) { logger_.log(line); };
  services.hub_connection = [this](std::optional<std::string> bearer) {
    // Tested at call time, so the link and the music can be installed in either order, or the link
    // alone.
    if (!music_) return;
    music_->connection(bearer);
    music_changed();
  };
  services.hub_text = [this](const std::string &text) {
    if (!music_) return;
    music_->on_text(text);
    music_changed();
  };
  services.channel = [this](std::optional<std::string> channel) {
    if (music_) music_->set_channel(std::move(channel));
  };
  clan_ = factory(std::move(services));
}

void Application::install_music(music::ClanMusic::PlayerFactory factory) {
  music_ = std::make_unique<music::ClanMusic>(
      std::move(factory),
      [this](std::string text) {
        if (clan_) clan_->send_hub(std::move(text));
      },
      [this](const std::string &line) { logger_.log(line); });
  music_->set_volume(settings_.radio_volume);
}

void Application::on_music(MusicListener listener) {
  music_listeners_.push_back(std::move(listener));
}

void Application::music_changed() {
  for (const auto &listener : music_listeners_) listener();
}

void Application::on_clan(ClanListener listener) {
  clan_listeners_.push_back(std::move(listener));
}

void Application::refresh() {
  // Cleared before the snapshot is taken. A view arriving after this line posts another refresh;
  // if the flag were cleared at the end, a view landing in between would be neither read here nor
  // announced again.
  refresh_pending_ = false;
  std::shared_ptr<const PluginView> next = shared_.snapshot();
  // Ten a second, mostly the same: the speaking times go on, the rows wait for tick() or a change.
  const bool same = next == view_ || *next == *view_;
  view_ = std::move(next);
  {
    // The hold spans this block, so the commands that audio and clan send in answer to one view
    // fall under the same hold.
    PluginCommands::Hold together(commands_);
    audio_.on_view(view_);
    if (clan_) clan_->on_view(*view_);
  }
  const std::int64_t now = now_ms();
  // The tracker has to see the view before its moves are taken, or a move would show one refresh
  // late.
  tracker_.update(*view_, now);
  moves_.add(tracker_.take_moves(), *this, now);
  if (!same) rebuild_rows();
  // Fed even when the view is unchanged: someone who goes on talking yields equal views while his
  // time grows.
  stats_.feed(talking_now(*view_));
}

void Application::rebuild_rows() {
  const std::int64_t now = now_ms();
  RowModel next = build_rows(*view_, settings_, *this, tracker_, now);
  show_moves(next, moves_, settings_, now);
  if (clan_) {
    // Labels and notice go in before the comparison below, so a push that alters nothing but a
    // label still counts as a change.
    for (PersonRow &row : next.local) row.pushed_by = clan_->label(row.id);
    next.clan_notice = clan_->quiet_notice();
  }
  // Set before the early return. Otherwise a rebuild that ends in equal rows would leave the old
  // due time in the past, and each tick() would build the rows again.
  rows_due_ms_ = next_row_change(*view_, settings_, tracker_, now);
  if (settings_.join_notices) rows_due_ms_ = std::min(rows_due_ms_, moves_.next_change(now));
  if (next == rows_) return;
  rows_ = std::move(next);
  for (const auto &listener : rows_listeners_) listener(rows_);
}

void Application::tick() {
  if (now_ms() >= rows_due_ms_) rebuild_rows();
}

void Application::on_rows(RowsListener listener) {
  rows_listeners_.push_back(std::move(listener));
}

// Must not be called from inside a listener: the loops that notify are iterating over these
// vectors.
void Application::drop_listeners() {
  rows_listeners_.clear();
  settings_listeners_.clear();
  clan_listeners_.clear();
  music_listeners_.clear();
}

void Application::subscribe(Parts parts, SettingsListener listener) {
  settings_listeners_.emplace_back(parts, std::move(listener));
}

// An entry under the person's key wins over one under the plain name. The pointer leads into
// settings_ and is good only until the settings are next read from cfg_.
const std::string *Application::nickname(const std::string &key, const std::string &name) const {
  if (auto it = settings_.nicknames.find(key); it != settings_.nicknames.end()) return &it->second;
  if (auto it = settings_.nicknames.find(name); it != settings_.nicknames.end()) return &it->second;
  return nullptr;
}

int Application::priority_rank(const std::string &key, const std::string &name) const {
  // The position in the list is the rank: with priority {"a", "b"}, a person whose name is "b"
  // gets 1, and someone matching neither gets -1. The first entry that matches key or name
  // decides.
  for (std::size_t i = 0; i < settings_.priority.size(); ++i)
    if (settings_.priority[i] == key || settings_.priority[i] == name) return static_cast<int>(i);
  return -1;
}

AudioPreference Application::audio(const std::string &key) const {
  return audio_.preference(key);
}

std::optional<std::string> Application::key_of(std::uint32_t user) const {
  const auto it = view_->users.find(user);
  if (it == view_->users.end()) return std::nullopt;
  return person_key(it->second);
}

std::string Application::nickname_of(std::uint32_t user) const {
  const auto key = key_of(user);
  return key ? overlay::nickname_of(cfg_, *key) : std::string();
}

void Application::settings_changed() {
  // cfg_ is read first and then swapped in, so before holds the old values while settings_ already
  // has the new ones for everything called below.
  const Settings before = std::exchange(settings_, read_settings(cfg_));
  const Parts changed = changed_parts(before, settings_);
  if (changed & PART_TEXTS) apply_language();  // before anyone draws again: the new texts at once
  // The rows carry texts (notices, "Muted by"): made again, those on screen follow the language.
  if (changed & (PART_ROWS | PART_TEXTS)) rebuild_rows();
  if ((changed & PART_MUSIC) && music_) music_->set_volume(settings_.radio_volume);
  for (const auto &[parts, listener] : settings_listeners_)
    if (parts & changed) listener(settings_, changed);
}

void Application::apply_settings(const Json &form) {
  // Keys the form does not own are passed over, so a form cannot overwrite, say, the list's
  // position unless its row is marked for the form.
  for (const SettingRow &setting : setting_rows())
    if (setting.form > 0 && form.contains(setting.key)) cfg_[setting.key] = form[setting.key];
  // A theme's colours come along; a damaged file's theme that is not even text names none.
  const auto theme = form.find("theme");
  if (theme != form.end() && theme->is_string())
    for (const auto &[key, value] : theme_colours(theme->get<std::string>()))
      if (form.contains(key)) cfg_[key] = form[key];
  save();
  settings_changed();
}

// The edit touches cfg_ alone; settings_changed() then derives settings_ from it and finds which
// parts differ, so edit needs no notification of its own.
void Application::edit_person(std::uint32_t user, const std::function<void(const std::string &key)> &edit) {
  const auto key = key_of(user);
  if (!key) return;  // gone from the view since the window asked
  edit(*key);
  save();
  settings_changed();
}

void Application::execute(const Command &command) {
  std::visit(Overloaded{
                 [&](const MuteCommand &c) {
                   // His own unmute of a pushed person wins over the push until the next one.
                   if (!c.mute && clan_) clan_->player_unmute(c.user);
                   audio_.set_mute(c.user, c.mute);
                   rebuild_rows();
                 },
                 [&](const VolumeCommand &c) {
                   // While the slider moves, db is a step of a drag; for a single set it is the
                   // final value. Two commands with done false followed by one with done true give
                   // one begin, two steps and one end, and the db of the last is not applied. If
                   // begin_volume_drag() returns false, the next step tries again.
                   if (!c.done) {
                     if (!dragging_) dragging_ = audio_.begin_volume_drag(c.user);
                     audio_.step_volume(c.user, c.db);
                   } else if (dragging_) {
                     dragging_ = false;
                     audio_.end_volume_drag();
                   } else {
                     audio_.set_volume(c.user, c.db);
                   }
                   rebuild_rows();
                 },
                 [&](const PriorityCommand &c) {
                   edit_person(c.user, [&](const std::string &key) { set_priority(cfg_, key, c.on); });
                 },
                 [&](const NicknameCommand &c) {
                   edit_person(c.user, [&](const std::string &key) { set_nickname(cfg_, key, c.text); });
                 },
                 [&](const MoveCommand &c) {
                   cfg_["x"] = c.x;
                   cfg_["y"] = c.y;
                   // Dragged away from a corner preset: the list now stays where it was put.
                   if (settings_.position != "free") cfg_["position"] = "free";
                   save();
                   settings_ = read_settings(cfg_);  // the window is already there: nobody to tell
                 },
                 [&](const MusicSettingsCommand &c) {
                   for (const auto &[key, value] : c.settings.items()) {
                     const SettingRow *row = find_setting(key);
                     // A key passes only if music is the sole part it touches, so this command
                     // cannot alter settings drawn elsewhere.
                     if (row && row->parts == PART_MUSIC) cfg_[key] = value;
                   }
                   // During a drag the new value takes effect in memory at once, while the file is
                   // written when the drag is done.
                   if (c.done) save();
                   settings_changed();
                 },
             },
             command);
}

namespace {
// Posts `fn` every `period` until destroyed.
class Ticker {
 public:
  // thread_ is declared last because the thread uses the mutex, the condition and the flag as soon
  // as it starts.
  Ticker(std::chrono::milliseconds period, std::function<void()> fn)
      : thread_([this, period, fn = std::move(fn)] {
          MutexLock lock(mutex_);
          for (;;) {
            // The deadline is taken anew after fn returns, so the period is a pause between calls:
            // at 250 ms, an fn that takes 10 ms runs about every 260 ms.
            const auto until = std::chrono::steady_clock::now() + period;
            while (!stop_ && wake_.wait_until(lock, until)) {
            }
            if (stop_) return;
            // Runs with mutex_ held, so the destructor waits for a call in progress. fn must be
            // short and must not wait for the thread that destroys the ticker.
            fn();
          }
        }) {}
  ~Ticker() {
    {
      MutexLock lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  Mutex mutex_;
  CondVar wake_;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};
}  // namespace

int Application::run(OverlayFrontend &frontend) {
  {
    MutexLock lock(frontend_mutex_);
    frontend_ = &frontend;
    // A stop asked for before run() was remembered in the flag. Both happen under one lock, so a
    // request comes either before and is passed on here, or after and finds the pointer.
    if (stop_requested_) frontend.request_stop();
  }
  if (ctx_.deploy.check_plugin_install) frontend.post(ctx_.deploy.check_plugin_install);
  reader_.start();
  if (clan_) clan_->start();
  int code = 0;
  {
    // Statistics every 30 s and the deployment's check every second, run on the interface thread;
    // the tickers only keep time.
    Ticker stats(std::chrono::milliseconds(TalkStats::STATS_SAVE_MS),
                 [this] { post([this] { stats_.save(); }); });
    // The tickers live in this block and are joined at its end, before the link and the reader
    // stop, so no tick is posted during the teardown.
    std::optional<Ticker> music;
    if (music_)
      music.emplace(std::chrono::milliseconds(MUSIC_TICK_MS), [this] {
        post([this] {
          music_->tick();
          music_changed();
        });
      });
    std::optional<Ticker> deploy;
    if (ctx_.deploy.check_plugin_install)
      deploy.emplace(std::chrono::milliseconds(DEPLOY_CHECK_MS),
                     [this] { post(ctx_.deploy.check_plugin_install); });
    code = frontend.run();
  }
  if (clan_) clan_->stop();
  if (music_) music_->connection(std::nullopt);  // the link is gone: nobody says what plays
  // The next start may take over from here on; what is left below can take seconds.
  if (ctx_.on_window_gone) ctx_.on_window_gone();
  // Stopped before the frontend is cleared and outside frontend_mutex_, because the reader's
  // thread takes that mutex in post().
  reader_.stop();
  {
    MutexLock lock(frontend_mutex_);
    frontend_ = nullptr;
  }
  // Last, after the reader has stopped, to keep what was counted since the ticker's latest save.
  stats_.save();
  return code;
}

void Application::another_start() {
  post([this] {
    logger_.log("another start: bringing the overlay into view");
    if (ctx_.on_another_start) ctx_.on_another_start();
  });
}

void Application::request_stop() {
  MutexLock lock(frontend_mutex_);
  stop_requested_ = true;
  if (frontend_) frontend_->request_stop();
}

}  // namespace veskar::overlay
