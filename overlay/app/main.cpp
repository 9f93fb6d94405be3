// "Veskar.exe": the launcher's child. Takes the hand-over, keeps to one instance, finds the install
// folder, starts the log, watches the launcher and runs the application with its frontend (the window;
// the headless loop where the platform has none yet), wiring the plugin deployment and the
// application's own updates to both.
#include <exception>
#include <memory>
#include <optional>

#include "core/application.h"
#include "core/clan/clan_link.h"
#include "core/deploy/deployment.h"
#include "core/handover.h"
#include "core/i18n/catalog.h"
#include "core/i18n/tr.h"
#include "core/launcher_watch.h"
#include "core/music/music_player.h"
#include "core/platform.h"
#include "core/shared_view.h"
#include "core/update/app_updates.h"
#include "core/update/release_key.h"
#include "veskar/version.h"

using namespace veskar::overlay;

namespace {

// The catalog keys of the deployment's notices (en.json holds the deployment's own English texts).
std::optional<DeployNotice> notice_of(const veskar::deploy::Notice &n) {
  using R = veskar::deploy::DeployResult;
  switch (n.result) {
    case R::restart:
      return DeployNotice{"notice.plugin_updated", "", n.folder};
    case R::manual:
      return DeployNotice{"notice.plugin_outdated", "notice.open_plugin_folder", n.folder};
    case R::installed:
      return DeployNotice{"notice.plugin_installed", "", n.folder};
    case R::enable:
      return DeployNotice{"notice.turn_on_plugin", "", n.folder};
    case R::none:
      break;
  }
  return std::nullopt;
}

// The update thread for the source the settings name (or the clan hub's folder), its news shown as a
// notice. The source is the one at start: a hub linked later is looked at from the next start.
std::unique_ptr<update::AppUpdates> start_updates(AppContext &ctx, OverlayFrontend &frontend,
                                                  const std::filesystem::path &install_dir,
                                                  std::optional<std::uint32_t> launcher_pid) {
  const std::string source =
      update::update_source_for(ctx.app.settings().update_source, ctx.app.settings().hub_address);
  const auto running = update::parse_version(veskar::VERSION_TEXT);
  if (source.empty() || !running) {
    log_line("no update source and no clan hub in the settings: Veskar does not look for updates");
    ctx.update.check_now = [] {
      log_line("no update source in the settings (\"update_source\", \"hub_address\")");
    };
    return nullptr;
  }
  log_line("updates from " + source);
  update::AppUpdatesConfig config;
  config.updater.source_url = source;
  config.updater.current = *running;
  config.updater.trusted_key = update::built_in_release_key();
  config.updater.folder = install_dir / "updates";
  config.install_dir = install_dir;
  config.program_pid = update::own_process_id();
  config.launcher_pid = launcher_pid;
  auto updates = std::make_unique<update::AppUpdates>(
      config, update::make_update_transport(),
      [&frontend](std::function<void()> fn) { frontend.post(std::move(fn)); },
      [](const std::string &line) { log_line(line); },
      [&ctx](const std::string &version) {
        ctx.update_ready = version;
        if (ctx.on_deploy_notice) ctx.on_deploy_notice();
      });
  update::AppUpdates *u = updates.get();
  ctx.update.check_now = [u] { u->check_now(); };
  return updates;
}

}  // namespace

int main() {
  Handover handover = take_handover(command_line());

  std::unique_ptr<InstanceLock> instance;
  std::string instance_error;
  switch (acquire_single_instance(&instance, &instance_error)) {
    case InstanceResult::already_running:
      // The user asked for the overlay: the running one comes into view; this start ends as before.
      knock_on_running_instance();
      return 0;
    case InstanceResult::failed:  // a guard we cannot take must not keep the overlay from running
    case InstanceResult::acquired:
      break;
  }

  const std::optional<std::filesystem::path> local_dir = default_install_dir();
  // VESKAR_INSTALL_DIR first: tests and portable runs point the application at a folder of their own.
  std::optional<std::filesystem::path> install = registry_install_dir();
  if (auto forced = get_env("VESKAR_INSTALL_DIR"); forced && !forced->empty())
    install = path_from_utf8(*forced);
  const std::filesystem::path install_dir = install.value_or(local_dir.value_or(program_dir()));
  Logger logger(install_dir);
  set_global_logger(&logger);
  if (!instance) log_line("single-instance guard unavailable: " + instance_error);

  // Before the application reads its settings: they choose the language.
  veskar::overlay::i18n::set_catalog_dir(program_dir() / veskar::overlay::i18n::CATALOG_FOLDER);

  int code = 1;
  try {
    Application app(install_dir, local_dir, logger);
    // The clan service: connected while the settings hold a hub address and this PC's token.
    app.install_clan_link(veskar::overlay::clan::make_clan_link);
    // The channel's music the link brings, played by the platform's media framework (GStreamer on Linux,
    // Media Foundation on Windows).
    app.install_music(veskar::overlay::music::make_music_player);
    std::unique_ptr<OverlayFrontend> frontend = make_ui_frontend(app.context());
    // Plugin deployment: its decisions run on the interface thread, fed by the reader's hand-over and a
    // check every second; the window shows the notice it leaves.
    // A system-wide package keeps the shipped plugin beside the launcher, read-only, while the user's
    // settings and logs stay in the user's own install folder.
    std::filesystem::path shipped_home = install_dir;
    std::error_code no_folder;
    if (!std::filesystem::is_directory(install_dir / "plugin", no_folder) &&
        std::filesystem::is_directory(handover.launcher_dir / "plugin", no_folder))
      shipped_home = handover.launcher_dir;
    veskar::deploy::PluginDeployment deployment(veskar::deploy::default_deployment_config(
        shipped_home, [](const std::string &line) { log_line(line); }));
    AppContext &ctx = app.context();
    auto show = [&ctx](const std::optional<veskar::deploy::Notice> &notice) {
      std::optional<DeployNotice> next;
      if (notice) next = notice_of(*notice);
      if (next == ctx.deploy_notice) return;
      ctx.deploy_notice = std::move(next);
      if (ctx.on_deploy_notice) ctx.on_deploy_notice();
    };
    ctx.deploy.on_plugin_version = [&](const std::string &version) {
      show(deployment.on_plugin_version(version, ctx.view.snapshot()->plugin_path));
    };
    ctx.deploy.check_plugin_install = [&] {
      show(deployment.check_plugin_install(std::chrono::steady_clock::now(),
                                           ctx.view.snapshot()->plugin_connected));
    };
    std::unique_ptr<update::AppUpdates> updates =
        start_updates(ctx, *frontend, install_dir, handover.parent_pid);
    bool handed_over = false;  // the installer runs once we have ended
    if (updates)
      ctx.update.restart_now = [&] {
        handed_over = updates->hand_over(true);
        if (handed_over) app.request_stop();
      };
    std::optional<LauncherWatch> watch;
    if (handover.parent_pid) watch.emplace(*handover.parent_pid, [&app] { app.request_stop(); });
    // The guard goes with the window, so that a start right after a quit is not turned away; its
    // listener calls into app, so it never outlives it either.
    struct ReleaseGuard {
      std::unique_ptr<InstanceLock> &lock;
      ~ReleaseGuard() { lock.reset(); }
    } release_guard{instance};
    ctx.on_window_gone = [&instance] { instance.reset(); };
    std::string listen_error;
    if (instance && !instance->listen([&app] { app.another_start(); }, &listen_error))
      log_line("later starts cannot be heard: " + listen_error);
    code = app.run(*frontend);
    // An update the player did not restart for is installed now, for the next start.
    if (updates && !handed_over && !updates->ready_version().empty()) updates->hand_over(false);
    ctx.update = {};
    updates.reset();  // before the frontend its news is posted to
    // A watch that fired ends the process with its own exit code when it goes out of scope here.
  } catch (const std::exception &e) {
    logger.log_exception(e.what());
  } catch (...) {
    logger.log_exception("unknown error");
  }
  set_global_logger(nullptr);
  return code;
}
