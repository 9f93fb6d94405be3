// Test helper: start a program with extra environment variables, wait for it with a bound, kill it.
// One owner thread per object.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veskar::overlay::test {

class ChildProcess {
 public:
  // Starts `program` with `args` and the current environment plus `env` (UTF-8). Null on failure.
  static std::unique_ptr<ChildProcess> start(const std::filesystem::path &program,
                                             const std::vector<std::string> &args,
                                             const std::map<std::string, std::string> &env);
  virtual ~ChildProcess() = default;  // kills a child that still runs
  virtual std::uint32_t pid() const = 0;
  // The exit code, or nullopt while it still runs after `timeout`.
  virtual std::optional<int> wait(std::chrono::milliseconds timeout) = 0;
  virtual void kill() = 0;
};

// Sets or removes a variable of this process.
void set_env(const std::string &name, const std::optional<std::string> &value);

}  // namespace veskar::overlay::test
