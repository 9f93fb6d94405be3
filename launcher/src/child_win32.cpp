// Win32 child handling: CreateProcessW with inherited handles and environment, an unlimited wait,
// GetExitCodeProcess; the console control handler shares the process handle through SharedChild.
#include "child_win32.h"

#include <shellapi.h>

#include <vector>

#include "child.h"
#include "command_line.h"
#include "launcher_env.h"
#include "report.h"
#include "shared_child.h"
#include "veskar/unique_handle.h"

namespace veskar::launcher {
namespace {

constexpr DWORD GRACE_MS = 5000;

// Shared by the thread in run_child and the system's control thread, so the handle is closed
// through release() and never directly.
SharedChild<HANDLE, HandleTraits> child_process;

struct LocalArgv {
  wchar_t **argv;
  ~LocalArgv() {
    if (argv) LocalFree(argv);
  }
};

// Splits the launcher's own command line, puts its full path in place of argument 0 and joins the
// parts again.
Text build_child_command_line() {
  int argc = 0;
  LocalArgv parsed{CommandLineToArgvW(GetCommandLineW(), &argc)};
  if (!parsed.argv || argc < 1) fatal_overflow();
  auto own = system_env().program_path();
  if (!own) fatal_overflow();
  std::vector<Text> arguments(parsed.argv, parsed.argv + argc);
  arguments[0] = *own;
  auto line = build_command_line(arguments);
  if (!line) fatal_overflow();
  return *line;
}

}  // namespace

BOOL WINAPI console_control_handler(DWORD event_type) {
  switch (event_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (auto h = child_process.acquire()) {
        // A child that outlives the 5 s is ended with exit code 0, which run_child then reads as
        // its result.
        if (WaitForSingleObject(*h, GRACE_MS) != WAIT_OBJECT_0) TerminateProcess(*h, 0);
        child_process.release();
      }
      break;
    default:
      break;
  }
  // FALSE passes the event on to the next handler; the system's default one ends the launcher.
  return FALSE;
}

void restrict_library_search() {
  SetDllDirectoryW(L"");
}

bool register_console_control() {
  return SetConsoleCtrlHandler(console_control_handler, TRUE) != 0;
}

int run_child(const Text &program) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // A local copy, because CreateProcessW may write to the command line it is given.
  Text command_line = build_child_command_line();

  PROCESS_INFORMATION info{};
  // Announced before the child exists; each path below then answers with publish() or
  // not_started().
  child_process.starting();
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &info)) {
    // Read first, as a later system call could overwrite it.
    const DWORD error = GetLastError();
    child_process.not_started();
    fatal_system_error(MSG_LAUNCH, static_cast<long>(error));
  }
  UniqueHandle{info.hThread}.reset();  // the child's first thread is never used
  if (!info.hProcess) {
    child_process.not_started();
    return 0;
  }
  child_process.publish(info.hProcess);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  int result = GetExitCodeProcess(info.hProcess, &code) ? static_cast<int>(code) : 1;
  // Comes after the wait and the exit code, which both need the handle open.
  child_process.release();
  return result;
}

}  // namespace veskar::launcher
