// Application: everything of "Veskar.exe" but the window and the process start-up. It owns the
// settings, the plugin link (client, reader, sender), the preferences, the lists and the statistics,
// and wires them to a frontend. The interface thread is the one that calls run(); the reader posts its
// news there, so the model, the preferences and the statistics are only ever touched on that thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/frontend.h"
#include "core/local_audio.h"
#include "core/logger.h"
#include "core/mumble_client.h"
#include "core/overlay_model.h"
#include "core/plugin_commands.h"
#include "core/plugin_reader.h"
#include "core/settings.h"
#include "core/talk_stats.h"

namespace veskar::overlay {

class Application : private ReaderListener {
 public:
  // Loads the settings (taking over an older file first) and the statistics.
  Application(std::filesystem::path install_dir, std::optional<std::filesystem::path> legacy_dir,
              Logger &logger, LocalAudio::Clock clock = std::chrono::steady_clock::now);
  ~Application() override;

  AppContext &context() { return ctx_; }

  // Starts the reader, runs the frontend's loop on this thread until it stops, then stops the reader
  // and saves the statistics. Returns the frontend's exit code.
  int run(OverlayFrontend &frontend);
  // Any thread: ends run().
  void request_stop();

  // The settings as loaded (interface thread).
  Json &settings() { return cfg_; }

 private:
  void on_plugin_version(const std::string &version) override;
  void on_view_changed() override;
  void refresh();  // interface thread
  void save_local_audio(const nlohmann::ordered_json &local_audio);
  void post(std::function<void()> fn);

  Logger &logger_;
  SettingsStore settings_;
  Json cfg_;
  PluginCommands commands_;
  MumbleClient client_;
  OverlayModel model_;
  LocalAudio audio_;
  TalkStats stats_;
  AppContext ctx_;
  std::atomic<bool> refresh_pending_{false};
  std::mutex frontend_mutex_;  // guards frontend_ against the reader's posts while run() starts/ends
  OverlayFrontend *frontend_ = nullptr;
  bool stop_requested_ = false;
  PluginReader reader_;  // last: its thread uses everything above
};

}  // namespace veskar::overlay
