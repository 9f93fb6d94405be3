/*
 * Keeps an icon in the notification area, with a hidden window that receives its events. Mouse
 * events arrive there as WM_TRAY and either open the menu or send a command straight to the
 * owner's callback. The icon's description stays in nid_, so the same data serves to add it,
 * remove it and add it again when the taskbar is created anew. shown_ records whether the last add
 * succeeded and decides whether there is anything to remove or restore.
 */
#include "ui/win32/tray_icon.h"

#include <cwchar>

#include "veskar/utf.h"

namespace veskar::overlay::ui {
namespace {
constexpr wchar_t CLASS_NAME[] = L"VeskarTray";
constexpr UINT ICON_ID = 1;
}  // namespace

TrayIcon::TrayIcon(Callbacks cb) : cb_(std::move(cb)) {
  const HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &TrayIcon::wndproc;
  wc.hInstance = inst;
  wc.lpszClassName = CLASS_NAME;
  // The class outlives a single TrayIcon, so finding it already registered is no failure.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    if (cb_.log) cb_.log("tray class: error " + std::to_string(GetLastError()));
    return;
  }
  // A plain hidden top-level window (not a message-only one): only those hear "TaskbarCreated".
  hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, CLASS_NAME, L"Veskar tray", WS_POPUP, 0, 0, 0, 0, nullptr,
                          nullptr, inst, this);
  if (!hwnd_ && cb_.log) cb_.log("tray window: error " + std::to_string(GetLastError()));
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
}

TrayIcon::~TrayIcon() {
  // The icon goes while its window still exists, as the shell identifies it by window and id.
  // Clearing the user data then keeps the messages of destruction away from this object.
  if (shown_) notify(NIM_DELETE);
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

bool TrayIcon::notify(DWORD what) {
  if (Shell_NotifyIconW(what, &nid_)) return true;
  if (cb_.log) cb_.log("tray icon: Shell_NotifyIconW(" + std::to_string(what) + ") failed");
  return false;
}

bool TrayIcon::add(HICON icon, const std::wstring &tip) {
  if (!hwnd_) return false;
  // Zeroing also terminates the tip: wcsncpy below fills at most all but the last element, so a
  // longer tip is cut there.
  nid_ = {};
  nid_.cbSize = sizeof nid_;
  nid_.hWnd = hwnd_;
  nid_.uID = ICON_ID;
  nid_.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  nid_.uCallbackMessage = WM_TRAY;
  // The handle is kept and sent again when the taskbar returns, so the icon must stay valid as
  // long as it is shown.
  nid_.hIcon = icon;
  wcsncpy(nid_.szTip, tip.c_str(), std::size(nid_.szTip) - 1);
  // NIM_ADD fails for a window and id the shell already has, so a second add() removes the old
  // icon first.
  if (shown_) notify(NIM_DELETE);
  shown_ = notify(NIM_ADD);
  return shown_;
}

void TrayIcon::show_menu(POINT at) {
  HMENU menu = CreatePopupMenu();
  if (!menu) {
    if (cb_.log) cb_.log("tray menu: error " + std::to_string(GetLastError()));
    return;
  }
  // Asked afresh each time the menu opens, so the check marks follow the current state; a callback
  // that is not set counts as off.
  TrayMenuState state;
  state.edit_on = cb_.edit_on && cb_.edit_on();
  state.folder_open = cb_.folder_open && cb_.folder_open();
  state.tree_on = cb_.tree_on && cb_.tree_on();
  for (const TrayMenuItem &item : tray_menu(state)) {
    if (item.kind == TrayMenuItem::Kind::separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT flags = MF_STRING | (item.checked ? MF_CHECKED : MF_UNCHECKED);
    AppendMenuW(menu, flags, static_cast<UINT>(item.command), utf8_to_wide(item.label).c_str());
  }
  // The menu closes when clicked away only if its owner is the foreground window.
  SetForegroundWindow(hwnd_);
  // TPM_RETURNCMD makes the call return the chosen id rather than post WM_COMMAND. Zero means
  // dismissed, so a command with the value 0 could not be chosen.
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd_, nullptr));
  // The harmless message forces a switch back to this thread's queue, without which the next menu
  // may close as soon as it appears.
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen && cb_.command) cb_.command(static_cast<Command>(chosen));
}

// Tries the given file, then the program's first icon, then the system's stock one. The first two
// are handles the caller owns; the stock icon is shared and must not be destroyed.
HICON TrayIcon::load_app_icon(const std::filesystem::path &icon_file) {
  const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  std::error_code ec;
  if (std::filesystem::is_regular_file(icon_file, ec)) {
    if (auto icon =
            static_cast<HICON>(LoadImageW(nullptr, icon_file.c_str(), IMAGE_ICON, cx, cy, LR_LOADFROMFILE)))
      return icon;
  }
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  HICON small = nullptr;
  // A path too long for the buffer returns n equal to MAX_PATH, and the cut path is not used.
  if (n > 0 && n < MAX_PATH && ExtractIconExW(exe, 0, nullptr, &small, 1) > 0 && small) return small;
  return LoadIconW(nullptr, IDI_APPLICATION);
}

LRESULT CALLBACK TrayIcon::wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams));
  }
  auto *self = reinterpret_cast<TrayIcon *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && self->hwnd_ == hwnd && self->handle(msg, lp)) return 0;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool TrayIcon::handle(UINT msg, LPARAM lp) {
  if (msg == WM_TRAY) {
    // The low word of lp holds the mouse message that happened over the icon.
    const UINT event = LOWORD(lp);
    if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU) {
      POINT p{};
      GetCursorPos(&p);
      show_menu(p);
    } else if (event == WM_LBUTTONDBLCLK && cb_.command) {
      cb_.command(Command::edit);
    }
    return true;
  }
  // The zero test matters: if registering the message failed, the id is 0, which is WM_NULL, the
  // very message show_menu() posts.
  if (msg == taskbar_created_ && taskbar_created_ != 0 && shown_) {
    shown_ = notify(NIM_ADD);  // the shell started again and forgot every icon
    return true;
  }
  return false;
}

}  // namespace veskar::overlay::ui
