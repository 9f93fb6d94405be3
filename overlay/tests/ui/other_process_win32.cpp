// Another program for the window tests: "hotkey <mods> <vk> <ms>" holds a hotkey for ms milliseconds;
// "window <full|small|min|hidden> <ms>" shows a topmost window of that kind for ms milliseconds.
// It signals the named event "VeskarUiOtherReady" once it holds the hotkey or shows the window.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

void pump_for(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  MSG msg;
  while (GetTickCount64() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

void ready() {
  HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VeskarUiOtherReady");
  if (ev) {
    SetEvent(ev);
    CloseHandle(ev);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "hotkey") == 0) {
    if (!RegisterHotKey(nullptr, 7, std::atoi(argv[2]), std::atoi(argv[3]))) return 3;
    ready();
    pump_for(std::atoi(argv[4]));
    UnregisterHotKey(nullptr, 7);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "window") == 0) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VeskarUiOther";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassW(&wc);
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    const bool full = std::strcmp(argv[2], "full") == 0;
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, wc.lpszClassName, L"other", WS_POPUP, 0, 0,
                                full ? w : w / 2, full ? h : h - 40, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 4;
    if (std::strcmp(argv[2], "hidden") != 0) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    if (std::strcmp(argv[2], "min") == 0) ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    pump_for(50);
    ready();
    pump_for(std::atoi(argv[3]));
    DestroyWindow(hwnd);
    return 0;
  }
  return 2;
}
