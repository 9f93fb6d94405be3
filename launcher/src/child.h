// The child process: started with the launcher's arguments (argument 0 replaced by the launcher's own
// path), waited for, its exit code handed back. A console control event (a terminating signal on
// POSIX), delivered on the system's own thread, gives a running child 5 s before it is ended.
#pragma once

#include "text.h"

namespace veskar::launcher {

// Keeps the current folder out of the library search order (Windows); nothing on POSIX.
void restrict_library_search();

// Installs the console control handling; false when the system refuses.
bool register_console_control();

// Starts `program`, waits for it and returns its exit code (1 when it cannot be read; a signal
// death reads as 128 + the signal). A failed start is reported and ends the launcher.
int run_child(const Text &program);

#ifndef _WIN32
// The POSIX entry point hands over argv; Windows rebuilds the arguments from the process command line.
void remember_arguments(int argc, char **argv);
#endif

}  // namespace veskar::launcher
