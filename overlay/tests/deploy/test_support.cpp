/*
 * Overrides environment variables for a scope and makes up process names, with the platform
 * differences kept inside each function. The override saves the old value on construction and
 * restores it on destruction, so nested overrides of one variable must end in reverse order.
 */
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "deploy/deploy_env.h"

namespace veskar::deploy::test {

ScopedEnvVar::ScopedEnvVar(const char *name, std::optional<std::string> value) : name_(name) {
  // Copied before the change, which may invalidate the pointer from getenv.
  if (const char *old = std::getenv(name)) old_ = old;
#ifdef _WIN32
  // On Windows an empty value removes the variable, so nullopt and "" have the same effect.
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

ScopedEnvVar::~ScopedEnvVar() {
#ifdef _WIN32
  _putenv_s(name_.c_str(), old_ ? old_->c_str() : "");
#else
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
#endif
}

std::string unique_process_name() {
  // Short enough for Linux's 15-character process names.
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The random part separates test processes and the counter separates calls within one. Without
  // the counter the name has at most 9 characters, which leaves 6 digits for it.
  std::string name = "mb" + std::to_string(rd() % 1000000) + "x" + std::to_string(counter++);
#ifdef _WIN32
  name += ".exe";
#endif
  return name;
}

}  // namespace veskar::deploy::test
