// The Win32 console control handler, exposed so tests can deliver an event directly (a console
// event cannot be raised without a console). Runs on the system's control thread.
#pragma once

#include <windows.h>

namespace veskar::launcher {

BOOL WINAPI console_control_handler(DWORD event_type);

}  // namespace veskar::launcher
