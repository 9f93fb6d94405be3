/*
 * Connects the update thread to the interface thread and starts the installer. When the service
 * reports a ready update, its callback copies the version as text and posts it; the posted call
 * records it in ready_version_ and tells the owner. hand_over() depends on that record, so it
 * returns false until the posted news has run.
 */
#include "core/update/app_updates.h"

namespace veskar::overlay::update {

std::string update_source_for(const std::string &update_source, const std::string &hub_address) {
  auto trimmed = [](std::string s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
    return s;
  };
  if (std::string own = trimmed(update_source); !own.empty()) return own;
  // Trailing slashes go first, so "hub//" gives "hub/updates/".
  std::string hub = trimmed(hub_address);
  while (!hub.empty() && hub.back() == '/') hub.pop_back();
  return hub.empty() ? std::string() : hub + "/updates/";
}

AppUpdates::AppUpdates(AppUpdatesConfig config, std::unique_ptr<UpdateTransport> transport, Post post,
                       Log log, std::function<void(const std::string &version)> ready)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      log_(std::move(log)),
      updater_(config_.updater, *transport_, [this](std::string_view line) {
        if (log_) log_(std::string(line));
      }) {
  // Weak, so that a queued call does not keep the flag alive; expired() is tested before any
  // member is touched.
  std::weak_ptr<bool> alive = alive_;
  service_ = std::make_unique<UpdateService>(
      updater_, [this, alive, post = std::move(post), ready = std::move(ready)](UpdateState state) {
        if (state != UpdateState::ready) return;
        const auto r = updater_.ready();
        if (!r) return;
        const std::string version = r->version.text();
        post([this, alive, version, ready] {
          if (alive.expired() || version == ready_version_) return;  // quiet: each version once
          ready_version_ = version;
          if (ready) ready(version);
        });
      });
}

AppUpdates::~AppUpdates() {
  // The flag goes first, so news still queued finds it expired; then the service ends while the
  // updater and transport it uses still exist.
  alive_.reset();
  service_.reset();
}

bool AppUpdates::hand_over(bool restart) {
  if (ready_version_.empty()) return false;
  std::string error;
  if (!updater_.confirm_ready(error)) {
    // Forgetting the version lets the same one be announced again later. A failed start below
    // keeps it, so the hand-over can be tried again.
    ready_version_.clear();
    return false;  // logged by the updater
  }
  HandoverRequest request;
  request.installer = updater_.ready()->installer;
  request.install_dir = config_.install_dir;
  request.program_pid = config_.program_pid;
  request.launcher_pid = config_.launcher_pid;
  request.restart = restart;
  const auto plan = plan_install(request, error);
  if (!plan || !start_installer(*plan, error)) {
    if (log_) log_("update hand-over failed: " + error);
    return false;
  }
  if (log_) log_("update: the installer of Veskar " + ready_version_ + " runs once this program has ended");
  return true;
}

}  // namespace veskar::overlay::update
