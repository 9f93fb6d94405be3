// The seam between the application and its window. The application builds an AppContext, hands it to
// a frontend and runs the frontend's loop on the main (interface) thread. run() and everything the
// frontend calls on the context happen on that thread; post() and request_stop() may come from any
// thread (the reader, the launcher watch). HeadlessFrontend's mutex_ guards its queue and stop flag.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/plugin_view.h"
#include "core/settings.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay {

class Application;
class SharedView;
class TalkStats;
class Logger;

// Hooks of the plugin deployment; empty when the application is built without it. Both run on the
// interface thread: on_plugin_version with each hand-over of the reader, check_plugin_install once at
// start and then every DEPLOY_CHECK_MS.
struct DeployHooks {
  std::function<void(const std::string &plugin_version)> on_plugin_version;
  std::function<void()> check_plugin_install;
};
inline constexpr int DEPLOY_CHECK_MS = 1000;

// The deployment's notice for the window. "text" and "button" are catalog keys the window looks up
// (i18n::tr) each time it shows them, so that the notice follows a change of language; "button" is empty
// when the notice has none; it opens "folder".
struct DeployNotice {
  std::string text;
  std::string button;
  std::filesystem::path folder;
  bool operator==(const DeployNotice &) const = default;
};

// Hooks of the application's own updates; empty when the program runs without them. Interface thread.
struct UpdateHooks {
  std::function<void()> check_now;    // "Check for updates" in the tray menu
  std::function<void()> restart_now;  // the ready notice's button: quit and let the installer run
};

struct AppContext {
  Application &app;  // settings, rows, preferences and the commands that change them
  SharedView &view;  // the latest plugin view (the deployment reads the plugin's path and state)
  TalkStats &stats;
  Logger &logger;
  DeployHooks deploy;
  UpdateHooks update;
  std::string plugin_version;                 // the last one handed over; "" while no plugin is connected
  std::optional<DeployNotice> deploy_notice;  // the notice to show, if any
  // The version of the application's update, verified and waiting for the player's restart; "" for none.
  // Shown when no deployment notice is, with a button (UpdateHooks::restart_now).
  std::string update_ready;
  std::function<void()> on_deploy_notice;  // set by the window: a notice (deployment or update) changed
  // Set by the window: another start of the program asked for the running overlay; bring it into view.
  std::function<void()> on_another_start;
  // Set by the program: the frontend's loop has ended and its window is gone (before the reader stops).
  std::function<void()> on_window_gone;
};

class OverlayFrontend {
 public:
  virtual ~OverlayFrontend() = default;
  // Runs the interface loop until request_stop(); returns the exit code for the process.
  virtual int run() = 0;
  virtual void request_stop() = 0;
  // Runs fn on the interface thread, soon.
  virtual void post(std::function<void()> fn) = 0;
};

// Runs fn on the frontend's interface thread and waits for its result: for code on another thread (a
// benchmark, a test, the demo's linking program) that asks the application, which only its interface
// thread may touch. Never from the interface thread itself: it would wait for itself.
template <typename F>
auto call_on_ui(OverlayFrontend &frontend, F fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  frontend.post([&task] { task(); });
  return result.get();
}

// The loop without a window: runs posted work in order until asked to stop.
class HeadlessFrontend : public OverlayFrontend {
 public:
  int run() override;
  // Runs posted work until `until` (what is posted by then runs first); false once a stop was asked.
  bool run_until(std::chrono::steady_clock::time_point until);
  void request_stop() override;
  void post(std::function<void()> fn) override;

 private:
  Mutex mutex_;
  CondVar wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  bool stop_ GUARDED_BY(mutex_) = false;
};

// The program's frontend, one per platform (overlay/app/frontend_<platform>.cpp): the window on
// Windows; the headless loop where the window has not come yet.
std::unique_ptr<OverlayFrontend> make_ui_frontend(AppContext &ctx);

}  // namespace veskar::overlay
