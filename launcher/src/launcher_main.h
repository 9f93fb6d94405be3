// The launcher's main sequence: prepare the child's environment, resolve the target folder, unpack
// the attached data and hand over to the first entry. Main thread; returns the process exit code or
// ends the process through the fatal reports.
#pragma once

#include <span>

#include "launcher_env.h"
#include "text.h"

namespace veskar::launcher {

inline constexpr const Char *TARGET_FOLDER_SPEC = VESKAR_T("{TEMP}") VESKAR_T("\\") VESKAR_T("Veskar");

// `payload` must be a read-only view of a file (the linked data): its pages are released as they
// are decoded.
int launcher_main(LauncherEnv &env, std::span<const unsigned char> payload, const Text &argv0);

}  // namespace veskar::launcher
