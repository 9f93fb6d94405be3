// The launcher's fatal reports: one fixed English line on the standard stream the launcher was
// given, then the end of the process. Main thread only; none of them returns.
#pragma once

#include "text.h"

namespace veskar::launcher {

inline constexpr const char *MSG_SIGNAL_HANDLER = "Error, failed to register signal handler.";
inline constexpr const char *MSG_NO_HEADER = "Error, couldn't find attached data header.";
inline constexpr const char *MSG_NO_MEMORY = "Error, couldn't allocate memory.";
inline constexpr const char *MSG_BAD_DATA = "Error, couldn't decode attached data.";
inline constexpr const char *MSG_UNPACK = "Error, couldn't unpack file to target path.";
inline constexpr const char *MSG_LAUNCH = "Error, couldn't launch child";

// The text and a line feed on standard output; exit code 2.
[[noreturn]] void fatal_message(const char *text);
// "<text> ([Error <code>] <system text>)" on standard error; exit code 2.
[[noreturn]] void fatal_system_error(const char *text, long code);
// "Error, failed to open '<path>' for writing." on standard error; exit code 2.
[[noreturn]] void fatal_open_failed(const Text &path);
// "Error, couldn't runtime expand spec '<pattern>'." on standard error, then abort().
[[noreturn]] void fatal_expand_failed(const Text &pattern);
// A text that would not fit its fixed bound: abort() without a message, never a cut-short path.
[[noreturn]] void fatal_overflow();

}  // namespace veskar::launcher
