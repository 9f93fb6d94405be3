// The child's command line: the launcher's arguments quoted so that the system's command-line
// splitter (and the C runtime's) gives the child the same arguments back. Pure functions.
#pragma once

#include <optional>
#include <vector>

#include "text.h"

namespace veskar::launcher {

inline constexpr std::size_t COMMAND_LINE_CAPACITY = 32768;

// Appends one argument: unchanged when it holds no space, tab, line feed, vertical tab or double
// quote; otherwise in double quotes with backslash runs doubled where the splitter would eat them.
// An empty argument becomes "" so that the child still sees it.
void append_quoted_argument(Text &out, TextView argument);

// The arguments joined by single spaces; nullopt when the line with its terminator would not fit
// `capacity` characters.
std::optional<Text> build_command_line(const std::vector<Text> &arguments,
                                       std::size_t capacity = COMMAND_LINE_CAPACITY);

}  // namespace veskar::launcher
