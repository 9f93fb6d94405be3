// Starting the installer on Windows: CreateProcessW with no inherited handles, in a process group of its
// own, working in the installer's folder so nothing of ours is held open while it replaces our files.
#include <windows.h>

#include <veskar/system_error.h>
#include <veskar/unique_handle.h>
#include <veskar/utf.h>

#include "core/platform.h"
#include "core/update/install_plan.h"

namespace veskar::overlay::update {

std::uint32_t own_process_id() {
  return GetCurrentProcessId();
}

bool start_installer(const InstallPlan &plan, std::string &error) {
  const std::wstring program = plan.installer.wstring();
  std::wstring line = utf8_to_wide(command_line(plan));
  const std::wstring folder = plan.installer.parent_path().wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    error = "cannot start " + path_utf8(plan.installer) + ": " + last_error_text();
    return false;
  }
  // Nothing waits for the installer: its handles go at once.
  UniqueHandle thread(pi.hThread);
  UniqueHandle process(pi.hProcess);
  return true;
}

}  // namespace veskar::overlay::update
