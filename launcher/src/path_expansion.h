// Path specifications: text with placeholders such as {TEMP} that stand for folders and values known
// only at run time. Main thread only; the values that cannot be asked again ({TIME}, {TIME_US},
// {RANDOM}) are kept in the process environment so later expansions, and children, agree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "launcher_env.h"
#include "text.h"

namespace veskar::launcher {

inline constexpr std::string_view START_VAR = "PAKLET_ONEFILE_START";
inline constexpr std::string_view TIME_US_VAR = "PAKLET_ONEFILE_TIME_US";
inline constexpr std::string_view RANDOM_VAR = "PAKLET_ONEFILE_RANDOM";
inline constexpr std::string_view PARENT_VAR = "PAKLET_ONEFILE_PARENT";
inline constexpr std::string_view DIRECTORY_VAR = "PAKLET_ONEFILE_DIRECTORY";
inline constexpr std::string_view ORIGINAL_ARGV0_VAR = "PAKLET_ORIGINAL_ARGV0";

// The expanded path, or nullopt when an element fails: an unknown placeholder, a folder the system
// cannot give ({TEMP} included), a name of 1024 or more characters, a "}" without "{", a malformed stored
// process id, or a result that with its terminator would not fit `capacity` characters. Nothing is ever cut
// short.
std::optional<Text> expand_path_spec(LauncherEnv &env, TextView pattern,
                                     std::size_t capacity = PATH_CAPACITY);

// Eight xorshift32 bytes from `seed` (0 counts as 1), the bytes themselves and as 11 base64url characters.
std::array<std::uint8_t, 8> random_bytes(std::uint32_t seed);
Text random_text(std::uint32_t seed);

// Environment access with the launcher's limits: names of at most 39 ASCII characters (longer ones
// are refused: get yields nullopt, set and unset do nothing), values read up to 32767 characters.
std::optional<Text> env_get_copy(LauncherEnv &env, std::string_view name);
void env_set(LauncherEnv &env, std::string_view name, const Text &value);
void env_unset(LauncherEnv &env, std::string_view name);

// ASCII text widened one character at a time (decimal numbers, variable values we format).
Text widen_ascii(std::string_view ascii);

}  // namespace veskar::launcher
