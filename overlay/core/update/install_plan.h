// The hand-over from the running program to a ready installer: the installer is started with what it
// needs to wait for this program (and its launcher) to end, install silently over the current install
// and start the new version; then the program quits. The plan is pure data (any thread);
// start_installer() is the platform's process call (win32/update/handover_win32.cpp,
// posix/update/handover_posix.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veskar::overlay::update {

struct InstallPlan {
  std::filesystem::path installer;
  std::vector<std::string> args;  // after the program's name; the install folder ("/D=") always last
};

struct HandoverRequest {
  std::filesystem::path installer;            // the verified installer
  std::filesystem::path install_dir;          // where the current version is installed
  std::uint32_t program_pid = 0;              // this process: the installer waits for it to end
  std::optional<std::uint32_t> launcher_pid;  // the launcher that started it, waited for as well
  bool restart = true;                        // start the new version once installed
};

// nullopt with the reason in error when the request cannot be expressed safely: the install folder must
// be an absolute path without '"' (the installer takes "/D=" unquoted, to the end of its command line).
std::optional<InstallPlan> plan_install(const HandoverRequest &request, std::string &error);

// The Windows command line for the plan: the program quoted, each argument quoted where it needs it by
// the C runtime's rules, "/D=..." as it is.
std::string command_line(const InstallPlan &plan);

// This process's id, for the installer to wait on.
std::uint32_t own_process_id();

// Starts the installer as a process of its own that outlives this one. False with the reason in error.
bool start_installer(const InstallPlan &plan, std::string &error);

}  // namespace veskar::overlay::update
