// Shared set-up of the tests that run the application against a real pipe: a private runtime folder
// (POSIX), an install folder with the debug log switched on, and the application running its headless
// loop on a thread of its own, which stands in for the interface thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "core/application.h"
#include "test_dirs.h"
#include "veskar/test_support.h"

namespace veskar::overlay::test {

using namespace std::chrono_literals;

inline void use_private_runtime_dir() {
  ASSERT_TRUE(veskar::testing::make_private_runtime_dir());
}

inline bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 10s) {
  return veskar::testing::eventually(condition, timeout);
}

// Joins texts and numbers; spares the tests chains of operator+ that GCC 12 misreads (-Wrestrict).
template <typename... Parts>
std::string cat(const Parts &...parts) {
  std::string out;
  auto add = [&out](const auto &part) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(part)>>)
      out += std::to_string(part);
    else
      out += part;
  };
  (add(parts), ...);
  return out;
}

inline std::size_t count_of(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class RunningApp {
 public:
  // settings_json: written as the settings file before the application starts (empty: none); setup
  // runs on the application before its loop starts (a clan link installed, say).
  explicit RunningApp(const std::string &settings_json = "",
                      const std::function<void(Application &)> &setup = {}) {
    write_text(dir_.path() / "config" / "debug", "");
    if (!settings_json.empty()) write_text(dir_.path() / "config" / "overlay_config.json", settings_json);
    logger_ = std::make_unique<Logger>(dir_.path());
    set_global_logger(logger_.get());
    app_ = std::make_unique<Application>(dir_.path(), std::nullopt, *logger_);
    if (setup) setup(*app_);
    ui_ = std::thread([this] { app_->run(frontend_); });
  }
  ~RunningApp() { stop(); }

  // Quits as the user would: the loop ends, the application saves and goes. Its files stay until the
  // object goes.
  void stop() {
    if (!app_) return;
    app_->request_stop();
    ui_.join();
    app_.reset();
    set_global_logger(nullptr);
  }

  // Runs fn on the interface thread and returns its result.
  template <typename F>
  auto on_ui(F fn) -> decltype(fn()) {
    return call_on_ui(frontend_, std::move(fn));
  }

  Application &app() { return *app_; }
  PluginView view() { return *app_->context().view.snapshot(); }
  std::string log() { return read_text(logger_->log_file()); }
  const std::filesystem::path &install_dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<Logger> logger_;
  HeadlessFrontend frontend_;
  std::unique_ptr<Application> app_;
  std::thread ui_;
};

}  // namespace veskar::overlay::test
