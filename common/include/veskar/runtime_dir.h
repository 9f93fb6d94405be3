// The per-user runtime folder of the POSIX build: where the pipes' sockets, the single-instance lock
// and the launcher's unpack folder live. Any thread; no state.
#pragma once

#ifndef _WIN32
#include <optional>
#include <string>

namespace veskar {

// $XDG_RUNTIME_DIR when it is set to an absolute path; otherwise /tmp/veskar-<uid>, created with mode
// 0700 when missing. The fallback folder is refused (nullopt) unless it is a real folder (not a link)
// owned by this user with no access for group or others, so another account cannot plant or read it.
std::optional<std::string> runtime_dir();

}  // namespace veskar
#endif
