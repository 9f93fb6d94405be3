/*
 * Keeps Mumble's copy of the plugin current and enabled, and turns the outcome into the notice the
 * user sees. A connected plugin reports through on_plugin_version, which replaces an outdated file
 * or clears away the one moved aside earlier. While no plugin is connected, check_plugin_install
 * waits out an absence period and then runs ensure_installed, which copies the plugin, looks up
 * its settings entry and lets decide choose between a notice and a settings change. Both paths
 * write the same notice_, so the later result replaces the earlier one. Mumble's settings are
 * rewritten only while no Mumble process is found.
 */
#include "deploy/deployment.h"

#include <vector>

#include "veskar/utf.h"

namespace veskar::deploy {
namespace {

fs::path with_suffix(const fs::path &file, const char *suffix) {
  fs::path result = file;
  result += suffix;
  return result;
}

}  // namespace

std::optional<Notice> notice_for(DeployResult result, const fs::path &shipped_folder) {
  switch (result) {
    case DeployResult::restart:
      return Notice{result, "Plugin updated. Restart Mumble", "", {}};
    case DeployResult::manual:
      return Notice{result, "Mumble plugin is outdated", "Open the plugin folder", shipped_folder};
    case DeployResult::installed:
      return Notice{result, "Plugin installed. Restart Mumble", "", {}};
    case DeployResult::enable:
      return Notice{result, "Turn on Veskar in Mumble: Configure \xE2\x86\x92 Plugins", "", {}};
    case DeployResult::none:
      // No notice: assigning this result also clears one shown before.
      break;
  }
  return std::nullopt;
}

// Chooses from the settings entry and the process state alone, touching nothing. `settled` holds
// back notices while a fresh Mumble may still be loading the plugin. A missing entry with Mumble
// closed asks for the entry and shows nothing; with Mumble running it gives only the restart
// notice, and the entry is added by a later check that finds Mumble closed.
Decision decide(EntryState state, bool mumble_running, bool just_started) {
  bool settled = mumble_running && !just_started;
  switch (state) {
    case EntryState::unreadable:
      return {settled ? DeployResult::enable : DeployResult::none, false};
    case EntryState::missing:
      // A running Mumble would overwrite our entry when it exits: add it only while Mumble is closed.
      if (mumble_running) return {DeployResult::installed, false};
      return {DeployResult::none, true};
    case EntryState::enabled:
      return {settled ? DeployResult::installed : DeployResult::none, false};
    case EntryState::disabled:
      // A disabled entry already explains the absent plugin, so the start grace is not waited for.
      return {mumble_running ? DeployResult::enable : DeployResult::none, false};
  }
  return {};
}

DeploymentConfig default_deployment_config(const fs::path &install_dir, Logger log) {
  DeploymentConfig config;
  config.shipped_plugin = install_dir / "plugin" / PLUGIN_FILE_NAME;
  config.mumble = system_env().mumble_folders();
  config.log = std::move(log);
  return config;
}

// env_ reads the member config_, since the parameter has been moved from; this relies on config_
// being declared before env_.
PluginDeployment::PluginDeployment(DeploymentConfig config)
    : config_(std::move(config)), env_(config_.env ? *config_.env : system_env()) {}

std::int64_t PluginDeployment::mumble_pid() const {
  return env_.find_process(config_.mumble_process);
}

void PluginDeployment::log(const std::string &line) const {
  if (config_.log) config_.log(line);
}

const std::optional<Notice> &PluginDeployment::on_plugin_version(const std::string &version,
                                                                 const std::string &reported_path) {
  if (!version.empty() && older(version, REQUIRED_PLUGIN_VERSION)) {
    // One attempt per outdated connection: a failed copy is not retried on every snapshot.
    if (handled_version_ != version) {
      handled_version_ = version;
      notice_ = notice_for(update(reported_path), config_.shipped_plugin.parent_path());
    }
    return notice_;
  }
  // An empty or recent enough version ends the outdated episode, so the same old version reported
  // later gets a new attempt.
  handled_version_.reset();
  notice_.reset();
  if (!version.empty()) cleanup(reported_path);
  return notice_;
}

const std::optional<Notice> &PluginDeployment::check_plugin_install(Clock::time_point now,
                                                                    bool plugin_connected) {
  if (plugin_connected) {
    absent_since_.reset();
    return notice_;
  }
  // The clock starts at the first call without a plugin and is not reset after the period has
  // passed, so each later call checks the installation again until a plugin connects.
  if (!absent_since_) absent_since_ = now;
  if (now - *absent_since_ < PLUGIN_ABSENT_S) return notice_;
  notice_ = notice_for(ensure_installed(now), config_.shipped_plugin.parent_path());
  return notice_;
}

fs::path PluginDeployment::settings_file() const {
  for (const auto &candidate : config_.mumble.settings_candidates) {
    if (!candidate.empty() && env_.is_file(candidate)) return candidate;
  }
  return {};
}

std::optional<SettingsDocument> PluginDeployment::read_settings(const fs::path &file,
                                                                std::string *error) const {
  if (file.empty()) {
    if (error) *error = "no settings file";
    return std::nullopt;
  }
  Result<std::string> bytes = env_.read_file(file);
  if (!bytes) {
    if (error) *error = bytes.error().text;
    return std::nullopt;
  }
  return parse_settings(*bytes, error);
}

// Finds the file to act on, best source first: the path the plugin reported, taken without a
// check, then the settings entry if its file exists, then the default name in the plugins folder.
// Empty means none was found, which update turns into the manual notice and ensure_installed into
// a fresh copy.
fs::path PluginDeployment::installed_plugin(const std::string &reported_path) const {
  if (!reported_path.empty()) return path_from_utf8(reported_path);
  if (auto doc = read_settings(settings_file(), nullptr)) {
    if (auto named = entry_path_for_file(doc->root, config_.plugin_file_name)) {
      fs::path path = path_from_utf8(*named).make_preferred();
      if (env_.is_file(path)) return path;
    }
  }
  fs::path fallback = config_.mumble.plugins_dir / path_from_utf8(config_.plugin_file_name);
  if (!config_.mumble.plugins_dir.empty() && env_.is_file(fallback)) return fallback;
  return {};
}

DeployResult PluginDeployment::update(const std::string &reported_path) {
  const fs::path &source = config_.shipped_plugin;
  fs::path target = installed_plugin(reported_path);
  if (!env_.is_file(source) || target.empty()) {
    log("plugin update: nothing to do it with (source=" + (env_.is_file(source) ? path_utf8(source) : "") +
        " target=" + path_utf8(target) + ")");
    return DeployResult::manual;
  }
  // Already copied by an earlier run: only Mumble's restart is missing.
  if (env_.same_content(source, target)) return DeployResult::restart;

  auto failed = [&](const std::string &error) {
    log("plugin update failed: " + error);
    return DeployResult::manual;
  };
  Result<void> copied = env_.copy_over(source, target);
  if (!copied) {
    if (!file_in_use(copied.error())) return failed(copied.error().text);
    // Mumble keeps the loaded file open: it can be moved aside but not overwritten.
    fs::path replaced = target.parent_path() / path_from_utf8(config_.replaced_file_name);
    // The move below does not replace, so a file set aside by an earlier update must go first.
    if (env_.is_file(replaced)) {
      if (Result<void> r = env_.remove_file(replaced); !r) return failed(r.error().text);
    }
    if (Result<void> r = env_.move_file(target, replaced, false); !r) return failed(r.error().text);
    if (Result<void> r = env_.copy_over(source, target); !r) {
      // Whatever part of the copy landed there goes, so the old plugin can take its name back.
      env_.remove_file(target);
      env_.move_file(replaced, target, false);
      return failed(r.error().text);
    }
  }
  log("plugin update: " + path_utf8(target) + " replaced");
  return DeployResult::restart;
}

// Deletes the file update moved aside. A failed removal is ignored here, and the next report of a
// recent enough version tries again.
void PluginDeployment::cleanup(const std::string &reported_path) {
  fs::path target = installed_plugin(reported_path);
  if (target.empty()) return;
  fs::path replaced = target.parent_path() / path_from_utf8(config_.replaced_file_name);
  if (env_.is_file(replaced)) env_.remove_file(replaced);
}

// The grace runs from when this object first saw the process id, not from the process's own start.
// A different id restarts it, and ensure_installed resets it when Mumble is closed, so a reused id
// counts as new.
bool PluginDeployment::mumble_just_started(std::int64_t pid, Clock::time_point now) {
  if (!first_seen_ || first_seen_->first != pid) first_seen_.emplace(pid, now);
  return now - first_seen_->second < MUMBLE_START_GRACE_S;
}

// A file that does not exist has no canonical path, so its folder is resolved instead and the name
// added.
fs::path PluginDeployment::mumble_name(const fs::path &target) const {
  if (fs::path real = env_.canonical_path(target); !real.empty()) return real;
  if (fs::path folder = env_.canonical_path(target.parent_path()); !folder.empty())
    return folder / target.filename();
  return target;
}

// Clears only unfinished copies: the temporary settings file and the names copy_over writes beside
// its target. The finished ".veskar.bak" stays.
void PluginDeployment::remove_leftovers(const fs::path &settings) {
  std::vector<fs::path> leftovers;
  if (!settings.empty()) {
    leftovers.push_back(with_suffix(settings, ".veskar.tmp"));
    leftovers.push_back(with_suffix(settings, ".veskar.bak.veskar-copy"));
  }
  if (!config_.mumble.plugins_dir.empty())
    leftovers.push_back(
        with_suffix(config_.mumble.plugins_dir / path_from_utf8(config_.plugin_file_name), ".veskar-copy"));
  for (const fs::path &file : leftovers) {
    if (!env_.is_file(file)) continue;
    if (Result<void> r = env_.remove_file(file); r) {
      log("plugin install: removed " + path_utf8(file) + ", left by an interrupted write");
    } else {
      log("plugin install: could not remove a leftover: " + r.error().text);
    }
  }
}

// The key must be built exactly as enable_in_settings builds it, or an added entry would not be
// found again.
EntryLookup PluginDeployment::settings_entry(const fs::path &target) const {
  auto doc = read_settings(settings_file(), nullptr);
  if (!doc) return {};
  // Mumble keys its entries by the file's canonical path: a key made from a linked path is never read.
  return find_entry(doc->root, plugin_key(forward_slash_path(mumble_name(target))));
}

bool PluginDeployment::enable_in_settings(const fs::path &target) {
  // Mumble writes its whole file from memory when it exits: an entry added now would be lost.
  if (mumble_pid() != 0) return false;
  auto failed = [&](const std::string &error) {
    log("plugin install: could not enable in Mumble's settings: " + error);
    return false;
  };
  fs::path file = settings_file();
  remove_leftovers(file);
  std::string error;
  auto doc = read_settings(file, &error);
  if (!doc) return failed(error);
  const std::string path = forward_slash_path(mumble_name(target));
  std::string key = plugin_key(path);
  if (key.empty()) return failed("no SHA-1 digest");
  // The settings were read anew, so an entry that has appeared since the decision is left as it
  // is, even a disabled one.
  if (find_entry(doc->root, key).state != EntryState::missing) return false;
  if (!add_entry(doc->root, key, path, &error)) return failed(error);

  fs::path backup = with_suffix(file, ".veskar.bak");
  // The backup is made once and not overwritten, so later rewrites keep the earliest saved
  // settings.
  if (!env_.is_file(backup)) {
    if (Result<void> r = env_.copy_over(file, backup); !r) return failed(r.error().text);
  }
  fs::path copy = with_suffix(file, ".veskar.tmp");
  // The new text goes to a separate file first, so a failed write leaves the settings untouched.
  // Passing `file` gives the copy its access rights.
  if (Result<void> r = env_.write_file(copy, write_settings(*doc), file); !r) {
    env_.remove_file(copy);
    return failed(r.error().text);
  }
  // Mumble may have started during the reading and writing; it would then overwrite the new entry
  // on exit.
  if (mumble_pid() != 0) {
    env_.remove_file(copy);
    return failed("Mumble has started");
  }
  if (Result<void> r = env_.move_file(copy, file, true); !r) {
    env_.remove_file(copy);
    return failed(r.error().text);
  }
  log("plugin install: enabled in " + path_utf8(file));
  return true;
}

DeployResult PluginDeployment::ensure_installed(Clock::time_point now) {
  // Without its user folder Mumble has not run for this user, so nothing is installed.
  if (config_.mumble.user_dir.empty() || !env_.is_dir(config_.mumble.user_dir)) return DeployResult::none;
  if (!leftovers_removed_) {
    // A rewrite cut short by a crash or a shutdown left its copies; the first check clears them.
    leftovers_removed_ = true;
    remove_leftovers(settings_file());
  }

  fs::path target = installed_plugin("");
  if (target.empty()) {
    target = config_.mumble.plugins_dir / path_from_utf8(config_.plugin_file_name);
    Result<void> r = env_.create_dirs(config_.mumble.plugins_dir);
    // If the folder could not be made, r keeps that error and the copy is skipped.
    if (r) r = env_.copy_over(config_.shipped_plugin, target);
    if (r) {
      log("plugin install: copied to " + path_utf8(target));
    } else {
      log("plugin install: copy failed: " + r.error().text);
    }
  }

  std::int64_t pid = mumble_pid();
  // An unreadable process list gives -1, which counts as running and so keeps the settings from
  // being changed.
  bool running = pid != 0;
  if (!running) first_seen_.reset();
  bool just_started = running && mumble_just_started(pid, now);

  Decision decision = decide(settings_entry(target).state, running, just_started);
  // The outcome is not used: if the entry could not be added, the next check finds it missing and
  // tries again.
  if (decision.enable_entry) enable_in_settings(target);
  return decision.result;
}

}  // namespace veskar::deploy
