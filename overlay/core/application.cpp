#include "core/application.h"

namespace veskar::overlay {

Application::Application(std::filesystem::path install_dir, std::optional<std::filesystem::path> legacy_dir,
                         Logger &logger, LocalAudio::Clock clock)
    : logger_(logger),
      settings_(std::move(install_dir), std::move(legacy_dir)),
      client_(&commands_),
      audio_([this](std::string_view w, std::uint32_t u, int v) { client_.send_plugin_command(w, u, v); },
             [this](const nlohmann::ordered_json &j) { save_local_audio(j); }, std::move(clock)),
      stats_((settings_.migrate_config(), settings_.config_dir())),
      ctx_{client_, model_, audio_, settings_, &cfg_, stats_, logger_, {}, {}, std::nullopt, {}},
      reader_(client_, *this) {
  cfg_ = settings_.load_cfg();
  audio_.load(cfg_["local_audio"]);
}

Application::~Application() {
  reader_.stop();
  stats_.save();
}

void Application::save_local_audio(const nlohmann::ordered_json &local_audio) {
  cfg_["local_audio"] = local_audio;
  settings_.save_cfg(cfg_);
}

void Application::post(std::function<void()> fn) {
  std::lock_guard lock(frontend_mutex_);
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
  if (!refresh_pending_.exchange(true)) post([this] { refresh(); });
}

void Application::refresh() {
  refresh_pending_ = false;
  auto view = client_.snapshot();
  {
    PluginCommands::Hold together(commands_);
    audio_.on_view(view);
  }
  model_.refresh(view);
  stats_.feed(model_.talking_now());
}

namespace {
// Posts `fn` every `period` until destroyed.
class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> fn)
      : thread_([this, period, fn = std::move(fn)] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, period, [&] { return stop_; })) fn();
        }) {}
  ~Ticker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};
}  // namespace

int Application::run(OverlayFrontend &frontend) {
  {
    std::lock_guard lock(frontend_mutex_);
    frontend_ = &frontend;
    if (stop_requested_) frontend.request_stop();
  }
  if (ctx_.deploy.check_plugin_install) frontend.post(ctx_.deploy.check_plugin_install);
  reader_.start();
  int code = 0;
  {
    // Statistics every 30 s and the deployment's check every second, run on the interface thread;
    // the tickers only keep time.
    Ticker stats(std::chrono::milliseconds(TalkStats::STATS_SAVE_MS),
                 [this] { post([this] { stats_.save(); }); });
    std::optional<Ticker> deploy;
    if (ctx_.deploy.check_plugin_install)
      deploy.emplace(std::chrono::milliseconds(DEPLOY_CHECK_MS),
                     [this] { post(ctx_.deploy.check_plugin_install); });
    code = frontend.run();
  }
  reader_.stop();
  {
    std::lock_guard lock(frontend_mutex_);
    frontend_ = nullptr;
  }
  stats_.save();
  return code;
}

void Application::request_stop() {
  std::lock_guard lock(frontend_mutex_);
  stop_requested_ = true;
  if (frontend_) frontend_->request_stop();
}

}  // namespace veskar::overlay
