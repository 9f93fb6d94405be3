// Deployment of the plugin into Mumble: installs the shipped plugin, switches it on in Mumble's
// settings while Mumble is closed, and replaces an outdated plugin that reports in over the state pipe.
// PluginDeployment is owned and called by the interface thread only (it is not thread-safe); it blocks
// on small file operations. Its result is the notice the window shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "deploy/deploy_env.h"
#include "deploy/mumble_settings.h"
#include "deploy/version.h"
#include "veskar/version.h"

namespace veskar::deploy {

using Clock = std::chrono::steady_clock;
using Logger = std::function<void(const std::string &)>;

// The version the shipped plugin reports; anything older is replaced.
inline constexpr const char *REQUIRED_PLUGIN_VERSION = veskar::VERSION_TEXT;
// How long no plugin may have been connected before we look at Mumble's files.
inline constexpr std::chrono::duration<double> PLUGIN_ABSENT_S{6.0};
// A freshly started Mumble has not loaded its plugins yet: no verdict on a missing plugin before this.
inline constexpr std::chrono::duration<double> MUMBLE_START_GRACE_S{20.0};

enum class DeployResult { none, restart, manual, installed, enable };

// What the window shows for a result. MANUAL carries a button that opens `folder`.
struct Notice {
  DeployResult result = DeployResult::none;
  std::string text;
  std::string button;  // empty: no button
  fs::path folder;     // the folder the button opens
  bool operator==(const Notice &) const = default;
};

// The notice of a result; nullopt for none. `shipped_folder` is the folder of the shipped plugin.
std::optional<Notice> notice_for(DeployResult result, const fs::path &shipped_folder);

struct Decision {
  DeployResult result = DeployResult::none;
  bool enable_entry = false;  // add the plugin's entry to Mumble's settings (only ever while it is closed)
};

// The decision table of ensure_installed for what the settings say and whether Mumble runs.
Decision decide(EntryState state, bool mumble_running, bool just_started);

struct DeploymentConfig {
  fs::path shipped_plugin;  // <install folder>/plugin/<plugin file>
  MumbleFolders mumble;
  std::string plugin_file_name = PLUGIN_FILE_NAME;
  std::string replaced_file_name = REPLACED_FILE_NAME;
  std::string mumble_process = MUMBLE_PROCESS_NAME;
  Logger log;
  // The system's services; nullptr means system_env(). Must outlive the deployment.
  DeployEnv *env = nullptr;
};

// The configuration for this user's real Mumble folders and the given install folder.
DeploymentConfig default_deployment_config(const fs::path &install_dir, Logger log);

class PluginDeployment {
 public:
  explicit PluginDeployment(DeploymentConfig config);

  // The state pipe reader's hand-over: the plugin version once per connection, "" when the pipe
  // closed; `reported_path` is the plugin view's "plugin_path". Returns the notice now shown.
  const std::optional<Notice> &on_plugin_version(const std::string &version,
                                                 const std::string &reported_path);

  // Called every DEPLOY_CHECK_MS. Once no plugin has been connected for PLUGIN_ABSENT_S (counted from
  // the first call or from the last connected call), runs ensure_installed and shows its notice; a
  // connected plugin is left to on_plugin_version. Returns the notice now shown.
  const std::optional<Notice> &check_plugin_install(Clock::time_point now, bool plugin_connected);

  const std::optional<Notice> &notice() const { return notice_; }

  // The plugin file Mumble loads: the reported path, else the path of the settings entry naming our
  // plugin file (when that file exists), else the default plugin file (when it exists); empty if none.
  fs::path installed_plugin(const std::string &reported_path) const;
  // Puts the shipped plugin in place of the installed one: restart or manual.
  DeployResult update(const std::string &reported_path);
  // Removes the file an earlier update moved aside; a file Mumble still holds is left for next time.
  void cleanup(const std::string &reported_path);
  // Installs and switches on the plugin while none reports in: none, installed or enable.
  DeployResult ensure_installed(Clock::time_point now);

  // True while `pid` was first seen less than MUMBLE_START_GRACE_S ago; a new pid starts over.
  bool mumble_just_started(std::int64_t pid, Clock::time_point now);
  // The plugin's entry in Mumble's settings for the plugin file `target`.
  EntryLookup settings_entry(const fs::path &target) const;
  // Adds the plugin's entry, switched on, while Mumble is closed and the entry is absent. True when
  // the file was rewritten.
  bool enable_in_settings(const fs::path &target);
  // The first of the settings candidates that exists; empty when none does.
  fs::path settings_file() const;
  // The plugin file as Mumble names it, the source of its entry's key and path: every link resolved.
  // A file that is not there (yet) gets its folder resolved, or stays as given.
  fs::path mumble_name(const fs::path &target) const;
  // Removes what an interrupted rewrite of `settings` or copy of the plugin left beside them.
  void remove_leftovers(const fs::path &settings);

 private:
  std::int64_t mumble_pid() const;
  void log(const std::string &line) const;
  std::optional<SettingsDocument> read_settings(const fs::path &file, std::string *error) const;

  DeploymentConfig config_;
  DeployEnv &env_;
  bool leftovers_removed_ = false;
  std::optional<Notice> notice_;
  std::optional<std::string> handled_version_;
  std::optional<std::pair<std::int64_t, Clock::time_point>> first_seen_;
  std::optional<Clock::time_point> absent_since_;
};

}  // namespace veskar::deploy
