/*
 * Collects the launcher's values from the environment and clears two of the three variables on the
 * way, so a second call would fall back to the program's folder and the given argument 0.
 */
#include "core/handover.h"

#include <charconv>

#include "core/platform.h"

namespace veskar::overlay {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // All digits can still be too large: 4294967296 is out of range and gives nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

Handover take_handover(std::vector<std::string> args) {
  Handover h;
  if (auto parent = get_env("PAKLET_ONEFILE_PARENT")) h.parent_pid = parse_pid(*parent);
  auto dir = get_env("PAKLET_ONEFILE_DIRECTORY");
  remove_env("PAKLET_ONEFILE_DIRECTORY");
  // An empty value counts as unset.
  h.launcher_dir = dir && !dir->empty() ? path_from_utf8(*dir) : program_dir();
  auto argv0 = get_env("PAKLET_ORIGINAL_ARGV0");
  remove_env("PAKLET_ORIGINAL_ARGV0");
  if (argv0) {
    if (args.empty())
      args.push_back(*argv0);
    else
      args[0] = *argv0;
  }
  h.args = std::move(args);
  return h;
}

}  // namespace veskar::overlay
