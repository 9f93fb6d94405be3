// What the launcher hands the application through its environment, taken once at start on the main
// thread: the launcher's process id (for the watch), its folder and the original argument 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::overlay {

struct Handover {
  std::optional<std::uint32_t> parent_pid;  // only when "PAKLET_ONEFILE_PARENT" is all decimal digits
  std::filesystem::path launcher_dir;       // "PAKLET_ONEFILE_DIRECTORY", else the program's folder
  std::vector<std::string> args;            // argument 0 replaced by "PAKLET_ORIGINAL_ARGV0" when set
};

// A process id in decimal digits only (no sign, no blanks) that fits 32 bits.
std::optional<std::uint32_t> parse_pid(std::string_view text);

// Reads the three variables and removes "PAKLET_ONEFILE_DIRECTORY" and "PAKLET_ORIGINAL_ARGV0" from
// the process's environment, so programs we start do not take them for their own launcher's.
Handover take_handover(std::vector<std::string> args);

}  // namespace veskar::overlay
