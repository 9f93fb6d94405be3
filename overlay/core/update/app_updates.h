// The application's own updates as the running program uses them: an update thread (UpdateService)
// checking the source at start, every 6 hours and on "Check for updates"; a ready update reported to the
// interface thread through `post`; and the hand-over to the verified installer, on the notice's button
// (the new version starts) or at the program's quit (it installs for the next start). Constructed and
// called on the interface thread; the round's news reaches it only through `post`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/update/install_plan.h"
#include "core/update/transport.h"
#include "core/update/update_service.h"
#include "core/update/updater.h"

namespace veskar::overlay::update {

// Where the application looks for its updates: the "update_source" setting when it names a folder, else
// the update folder of the clan's hub ("<hub_address>/updates/") when the PC has one; empty: nowhere.
std::string update_source_for(const std::string &update_source, const std::string &hub_address);

struct AppUpdatesConfig {
  UpdaterConfig updater;                      // source, running version, trusted key, download folder
  std::filesystem::path install_dir;          // what the installer updates
  std::uint32_t program_pid = 0;              // this process
  std::optional<std::uint32_t> launcher_pid;  // the launcher that started it
};

class AppUpdates {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Log = std::function<void(const std::string &)>;
  // Starts the update thread. `ready` is called on the interface thread (through post) with the version
  // of an update once it is verified and ready.
  AppUpdates(AppUpdatesConfig config, std::unique_ptr<UpdateTransport> transport, Post post, Log log,
             std::function<void(const std::string &version)> ready);
  ~AppUpdates();  // stops the thread; a download in progress is continued by the next start

  void check_now() { service_->request_check(); }
  // The version of the update waiting to be installed; empty when none.
  const std::string &ready_version() const { return ready_version_; }
  // Checks the ready installer once more and starts it; it waits for this program (and its launcher) to
  // end. True when it was started: the program then quits. restart: the installer starts the new version.
  bool hand_over(bool restart);

 private:
  AppUpdatesConfig config_;
  std::unique_ptr<UpdateTransport> transport_;
  Log log_;
  Updater updater_;
  std::string ready_version_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // posted news finds this object gone
  std::unique_ptr<UpdateService> service_;                      // last: its thread uses the above
};

}  // namespace veskar::overlay::update
