// "Veskar.exe": the launcher's child. Takes the hand-over, keeps to one instance, finds the install
// folder, starts the log, watches the launcher and runs the application with its window (or, in a
// build without the window, with the headless loop).
#include <exception>
#include <memory>
#include <optional>

#include "core/application.h"
#include "core/handover.h"
#include "core/launcher_watch.h"
#include "core/platform.h"

using namespace veskar::overlay;

int main() {
  Handover handover = take_handover(command_line());

  std::unique_ptr<InstanceLock> instance;
  std::string instance_error;
  switch (acquire_single_instance(&instance, &instance_error)) {
    case InstanceResult::already_running:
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

  int code = 1;
  try {
    Application app(install_dir, local_dir, logger);
    std::unique_ptr<OverlayFrontend> frontend;
#ifdef VESKAR_HAVE_UI
    frontend = make_ui_frontend(app.context());
#endif
    if (!frontend) frontend = std::make_unique<HeadlessFrontend>();
#ifdef VESKAR_HAVE_DEPLOY
      // Plugin deployment: wired here once its controller is linked in.
#endif
    std::optional<LauncherWatch> watch;
    if (handover.parent_pid) watch.emplace(*handover.parent_pid, [&app] { app.request_stop(); });
    code = app.run(*frontend);
    // A watch that fired ends the process with its own exit code when it goes out of scope here.
  } catch (const std::exception &e) {
    logger.log_exception(e.what());
  } catch (...) {
    logger.log_exception("unknown error");
  }
  set_global_logger(nullptr);
  return code;
}
