// The window class of the overlay's own dialogs and their panels: the system's dialog face behind the
// controls, the arrow cursor, this module's instance. Registering a class that already exists (the
// window opened a second time) counts as done. User interface thread.
#pragma once

#include <windows.h>

namespace veskar::overlay::ui {

// False when the system refused the class; GetLastError() says why.
inline bool register_dialog_class(const wchar_t *name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace veskar::overlay::ui
