#include "ui/win32/overlay_window.h"

#include <cmath>
#include <vector>

#include "ui/core/input_style.h"
#include "ui/core/placement.h"
#include "ui/core/stacking.h"
#include "veskar/system_error.h"

namespace veskar::overlay::ui {
namespace {

constexpr wchar_t CLASS_NAME[] = L"VeskarOverlay";

Rect rect_of(const RECT &r) {
  return {r.left, r.top, r.right, r.bottom};
}

// The monitor's rectangle and work area nearest to the point (`fallback` as MonitorFromPoint takes it);
// the primary screen whole, for both, where the system says nothing.
MONITORINFO monitor_info_at(int x, int y, DWORD fallback = MONITOR_DEFAULTTONEAREST) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR mon = MonitorFromPoint(POINT{x, y}, fallback);
  if (!mon || !GetMonitorInfoW(mon, &info))
    info.rcMonitor = info.rcWork = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return info;
}

BOOL CALLBACK collect_work_area(HMONITOR mon, HDC, LPRECT, LPARAM out) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(mon, &info))
    reinterpret_cast<std::vector<Rect> *>(out)->push_back(rect_of(info.rcWork));
  return TRUE;
}

Rect primary_work_area() {
  return rect_of(monitor_info_at(0, 0, MONITOR_DEFAULTTOPRIMARY).rcWork);
}

// The monitor's rectangle nearest to the point.
RECT monitor_at(int x, int y) {
  return monitor_info_at(x, y).rcMonitor;
}

Rect work_area_at(int x, int y) {
  return rect_of(monitor_info_at(x, y).rcWork);
}

// Per-monitor awareness where the system has it (Windows 10 1703+), the older system-wide kind elsewhere.
void become_dpi_aware() {
  using SetCtx = BOOL(WINAPI *)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto set_ctx = user32 ? reinterpret_cast<SetCtx>(reinterpret_cast<void *>(
                              GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                        : nullptr;
  if (set_ctx && set_ctx(reinterpret_cast<HANDLE>(-4) /* PER_MONITOR_AWARE_V2 */)) return;
  SetProcessDPIAware();
}

}  // namespace

class OverlayWindow::Host : public HotkeyHost {
 public:
  explicit Host(OverlayWindow &w) : w_(w) {}
  bool register_hotkey(int id, const Hotkey &hk) override {
    return RegisterHotKey(w_.hwnd_, id, hk.mods | MOD_NOREPEAT, hk.vk) != FALSE;
  }
  void unregister_hotkey(int id) override { UnregisterHotKey(w_.hwnd_, id); }

 private:
  OverlayWindow &w_;
};

OverlayWindow::OverlayWindow(std::filesystem::path fonts_dir, OverlayCallbacks callbacks)
    : fonts_dir_(std::move(fonts_dir)),
      cb_(std::move(callbacks)),
      host_(std::make_unique<Host>(*this)),
      hotkeys_(*host_, [this](const std::string &line) {
        if (cb_.log) cb_.log(line);
      }) {}

OverlayWindow::~OverlayWindow() {
  close();
  if (mem_dc_) {
    SelectObject(mem_dc_, old_bmp_);
    DeleteDC(mem_dc_);
  }
  if (dib_) DeleteObject(dib_);
}

int OverlayWindow::left_x() const {
  return x_ - static_cast<int>(std::lround(scene_.left_extent() * scale()));
}

float OverlayWindow::scale() const {
  using GetDpi = UINT(WINAPI *)(HWND);
  static const auto get_dpi = reinterpret_cast<GetDpi>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get_dpi && hwnd_ ? get_dpi(hwnd_) : 96;
  return dpi ? dpi / 96.f : 1.f;
}

bool OverlayWindow::create(const Settings &settings) {
  become_dpi_aware();
  canvas_ = std::make_unique<D2DCanvas>(fonts_dir_);
  if (!canvas_->ok()) {
    if (cb_.log) cb_.log("overlay drawing unavailable: " + canvas_->error());
    return false;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &OverlayWindow::wndproc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = CLASS_NAME;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    if (cb_.log) cb_.log("overlay window class: " + veskar::system_error_text(GetLastError()));
    return false;
  }
  settings_ = settings;
  scene_.set_look(look_from(settings));
  scene_.set_music_panel(with_settings(scene_.music_panel(), settings));
  const DWORD ex = WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE;
  HWND created =
      CreateWindowExW(ex, CLASS_NAME, L"Veskar", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, this);
  if (!created) {
    hwnd_ = nullptr;
    if (cb_.log) cb_.log("overlay window: " + veskar::system_error_text(GetLastError()));
    return false;
  }
  // Place from the saved position, brought back onto a screen that still exists.
  std::vector<Rect> areas;
  EnumDisplayMonitors(nullptr, nullptr, collect_work_area, reinterpret_cast<LPARAM>(&areas));
  const SizeF size = scene_.measure(*canvas_);
  const float s = scale();
  const Point p = on_screen(settings.x, settings.y, static_cast<int>(size.w * s),
                            static_cast<int>(size.h * s), areas, primary_work_area());
  x_ = p.x;
  y_ = p.y;
  hotkeys_.sync(&settings_);
  update_retry_timer();
  apply_input_mode();
  render();
  ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  if (!SetTimer(hwnd_, TIMER_STACK, KEEP_ON_TOP_MS, nullptr) && cb_.log)
    cb_.log("stacking timer: " + veskar::system_error_text(GetLastError()));
  if (cb_.each_second && !SetTimer(hwnd_, TIMER_SECOND, 1000, nullptr) && cb_.log)
    cb_.log("second timer: " + veskar::system_error_text(GetLastError()));
  return true;
}

void OverlayWindow::apply_settings(const Settings &settings) {
  if (settings.position != settings_.position) scene_.touch();  // placed again at the next frame
  settings_ = settings;
  scene_.set_look(look_from(settings));
  scene_.set_music_panel(with_settings(scene_.music_panel(), settings));
  hotkeys_.sync(&settings_);
  update_retry_timer();
  render();
}

void OverlayWindow::update_retry_timer() {
  if (!hwnd_) return;
  if (hotkeys_.pending() && !retry_timer_) {
    retry_timer_ = SetTimer(hwnd_, TIMER_HOTKEY_RETRY, HOTKEY_RETRY_MS, nullptr) != 0;
  } else if (!hotkeys_.pending() && retry_timer_) {
    KillTimer(hwnd_, TIMER_HOTKEY_RETRY);
    retry_timer_ = false;
  }
}

void OverlayWindow::set_rows(RowModel rows) {
  scene_.set_rows(std::move(rows));
  render();  // nothing to draw unless the rows differed
}

void OverlayWindow::set_notice(std::optional<Notice> notice) {
  scene_.set_notice(std::move(notice));
  render();
}

void OverlayWindow::set_stats(std::optional<StatsCard> stats) {
  scene_.set_stats(std::move(stats));
  render();
}

void OverlayWindow::set_music_panel(MusicPanel panel) {
  scene_.set_music_panel(with_settings(std::move(panel), settings_));
  render();
}

void OverlayWindow::set_music_session(const music::MusicView &view, bool linked) {
  scene_.set_music_panel(with_session(scene_.music_panel(), view, linked));
  render();
}

void OverlayWindow::set_clan_tree(std::optional<ClanTreePanel> tree) {
  scene_.set_clan_tree(std::move(tree));
  render();
}

void OverlayWindow::music_input(const MusicInput &in) {
  if (!in.settings.empty() && cb_.command) cb_.command(MusicSettingsCommand{in.settings, in.done});
  if (in.ask != MusicPress::Ask::none && cb_.music) cb_.music(in.ask);
}

void OverlayWindow::toggle_music() {
  scene_.set_music(!scene_.music());
  render();
}

void OverlayWindow::tick() {
  // Speak timeouts and join highlights run out without a new view; the owner rebuilds the rows then.
  if (cb_.tick) cb_.tick();
  render();
}

// The one place that writes the two input bits of the extended style.
void OverlayWindow::apply_input_mode() {
  const auto style = static_cast<std::uint32_t>(GetWindowLongW(hwnd_, GWL_EXSTYLE));
  const std::uint32_t want = input_ex_style(style, click_through_);
  if (want == style) return;
  SetLastError(0);
  if (!SetWindowLongW(hwnd_, GWL_EXSTYLE, static_cast<LONG>(want)) && GetLastError() != 0 && cb_.log)
    cb_.log("input mode: " + veskar::system_error_text(GetLastError()));
}

void OverlayWindow::apply_ct(bool click_through) {
  // Leaving edit mode, the game gets its clicks back at once; entering, the window takes them only once
  // it stands where edit mode draws it (lifted for the toolbar), so a click lands on what it shows.
  click_through_ = click_through;
  if (click_through) apply_input_mode();
  scene_.set_edit(!click_through);
  if (click_through)
    host_->unregister_hotkey(ESCAPE_ID);
  else if (!host_->register_hotkey(ESCAPE_ID, ESCAPE_KEY) && cb_.log)
    cb_.log("Esc for leaving edit mode: " + veskar::system_error_text(GetLastError()));
  if (!click_through) {
    const float s = scale();
    const Lift lift = toolbar_lift(y_, static_cast<int>(TOOLBAR_H * s), static_cast<int>(TOOLBAR_GAP * s),
                                   work_area_at(x_, y_).top);
    lift_up_ = lift.window_up;
  } else {
    lift_up_ = 0;
    dragging_ = sliding_ = false;
    music_pointer_.cancel();
  }
  render();
  if (!click_through) apply_input_mode();
}

void OverlayWindow::keep_on_top() {
  if (!hwnd_) return;
  const DWORD pid = GetCurrentProcessId();
  auto check = [&](HWND w) {
    if (!fullscreen_topmost_above(order_, Win32WindowOrder::ref(w), pid)) return;
    if (!SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_STAY) && cb_.log)
      cb_.log("keep on top failed: " + veskar::system_error_text(GetLastError()));
  };
  check(hwnd_);
  // The settings window and the like, while shown, stay above a fullscreen game the same way.
  if (cb_.other_windows)
    for (HWND w : cb_.other_windows())
      if (w && IsWindowVisible(w)) check(w);
}

void OverlayWindow::render() {
  // Nothing changed: no frame, and no question to the system (a tick four times a second lands here).
  if (!hwnd_ || !canvas_ || (!scene_.dirty() && !room_stale_)) return;
  room_stale_ = false;
  const float s = scale();
  // The plain list (no toolbar, no card on its left) keeps to the corner of the screen it is nearest:
  // at the bottom it grows upward, on the right it aligns right, and it is moved back whole onto the
  // screen after a display change. The room it is fitted to runs away from that corner.
  const bool plain = lift_up_ == 0 && left_x() == x_;
  const Rect area = work_area_at(x_ + dib_w_ / 2, y_ + dib_h_ / 2);
  const Rect before{x_, y_, x_ + dib_w_, y_ + dib_h_};
  const bool up = plain && dib_ && nearest_corner(before, area).bottom;
  const RECT screen = monitor_at(x_, y_ - lift_up_);
  int room = screen.bottom > y_ - lift_up_ ? screen.bottom - (y_ - lift_up_) : 1;
  const int margin = static_cast<int>(CORNER_MARGIN * s);
  if (plain) room = std::max(1, up ? before.bottom - area.top : area.bottom - std::max(y_, area.top));
  // At a preset corner the list has the screen's height, less the margins.
  if (plain && preset_corner(settings_.position)) room = std::max(1, area.bottom - area.top - 2 * margin);
  scene_.set_room(room / s, std::max(0L, screen.right - x_) / s, std::max(0L, x_ - screen.left) / s);
  if (!scene_.dirty()) return;
  const SizeF size = scene_.measure(*canvas_);
  const int w = std::max(1, static_cast<int>(std::ceil(size.w * s)));
  const int h = std::clamp(static_cast<int>(std::ceil(size.h * s)), 1, std::max(1, room));
  if (plain && !dragging_) {
    // The first frame keeps the saved top-left corner; later ones keep the anchored corner.
    const Rect from = dib_ ? before : Rect{x_, y_, x_ + w, y_ + h};
    const Rect placed = place_list(from, w, h, area, settings_.position, margin);
    x_ = placed.left;
    y_ = placed.top;
  }
  if (w != dib_w_ || h != dib_h_ || !dib_) {
    if (!mem_dc_) mem_dc_ = CreateCompatibleDC(nullptr);
    if (!mem_dc_) return;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP dib = CreateDIBSection(mem_dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib) {
      if (cb_.log) cb_.log("overlay bitmap: " + veskar::system_error_text(GetLastError()));
      return;
    }
    HGDIOBJ prev = SelectObject(mem_dc_, dib);
    if (!old_bmp_) old_bmp_ = prev;
    if (dib_) DeleteObject(dib_);
    dib_ = dib;
    dib_w_ = w;
    dib_h_ = h;
  }
  if (!canvas_->begin(mem_dc_, w, h, s)) {
    if (cb_.log) cb_.log("overlay drawing: " + canvas_->error());
    return;
  }
  scene_.paint(*canvas_, h / s);
  const HRESULT hr = canvas_->end();
  if (FAILED(hr)) {
    // After a lost device the next frame draws on a new target; ask for it now.
    if (cb_.log) cb_.log("overlay drawing: EndDraw " + std::to_string(static_cast<long>(hr)));
    PostMessageW(hwnd_, WM_POSTED, 0, 0);
    return;
  }
  POINT pos{left_x(), y_ - lift_up_};
  SIZE sz{w, h};
  POINT src{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!UpdateLayeredWindow(hwnd_, nullptr, &pos, &sz, mem_dc_, &src, 0, &blend, ULW_ALPHA)) {
    if (cb_.log) cb_.log("UpdateLayeredWindow: " + veskar::system_error_text(GetLastError()));
    return;
  }
  scene_.clean();
  ++redraws_;
}

bool OverlayWindow::native_event(WPARAM id) {
  if (id == HOTKEY_ID) {
    toggle_edit();
    return true;
  }
  if (id == RADIO_HOTKEY_ID) {
    toggle_music();
    return true;
  }
  if (id == ESCAPE_ID) {
    if (!click_through_) apply_ct(true);
    return true;
  }
  return false;
}

void OverlayWindow::mouse(UINT msg, float px, float py) {
  const float s = scale();
  const float x = px / s, y = py / s;
  const Hit hit = scene_.hit(x, y);
  const auto card = scene_.card();
  auto command = [&](const Command &c) {
    if (cb_.command) cb_.command(c);
  };
  switch (msg) {
    case WM_LBUTTONDOWN:
      if (hit.kind == Hit::Kind::tool) {
        if (hit.tool == ToolButton::done)
          apply_ct(true);
        else if (hit.tool == ToolButton::music)
          toggle_music();
        else if (cb_.tool)
          cb_.tool(hit.tool);
      } else if (hit.kind == Hit::Kind::card && card) {
        if (hit.card == CardPart::close) scene_.close_card();
        if (hit.card == CardPart::priority) command(PriorityCommand{card->user, !card->priority});
        if (hit.card == CardPart::nickname && cb_.edit_nickname) cb_.edit_nickname(card->user);
        if (card->audio_controls()) {
          if (hit.card == CardPart::mute) command(MuteCommand{card->user, !card->mute});
          if (hit.card == CardPart::reset) command(VolumeCommand{card->user, 0, true});
          if (hit.card == CardPart::slider) {
            const SliderPress press = card_slider_press(scene_.card_rect(), card->db, x);
            if (press.drag) {
              sliding_ = true;
              SetCapture(hwnd_);
            } else if (press.db != card->db) {
              command(VolumeCommand{card->user, press.db, true});
            }
          }
        }
      } else if (hit.kind == Hit::Kind::stats) {
        if (hit.stats != StatsPart::none && cb_.stats_part) cb_.stats_part(hit.stats);
      } else if (hit.kind == Hit::Kind::notice_button) {
        if (cb_.notice_button) cb_.notice_button();
      } else if (const MusicInput in = music_pointer_.press(scene_, hit, x, y); in.taken) {
        music_input(in);
        if (music_pointer_.active()) SetCapture(hwnd_);
      } else if (hit.kind != Hit::Kind::none) {
        dragging_ = true;
        GetCursorPos(&drag_from_);
        drag_x_ = x_;
        drag_y_ = y_;
        SetCapture(hwnd_);
      }
      break;
    case WM_LBUTTONDBLCLK:
      if (hit.kind == Hit::Kind::card && hit.card == CardPart::slider && card && card->audio_controls())
        command(VolumeCommand{card->user, 0, true});
      break;
    case WM_MOUSEMOVE:
      if (music_pointer_.active()) {
        music_input(music_pointer_.move(scene_, x, y));
      } else if (dragging_) {
        POINT p{};
        GetCursorPos(&p);
        x_ = drag_x_ + (p.x - drag_from_.x);
        y_ = drag_y_ + (p.y - drag_from_.y);
        SetWindowPos(hwnd_, nullptr, left_x(), y_ - lift_up_, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      } else if (sliding_ && card) {
        const int db = card_db_at(scene_.card_rect(), x);
        if (db != card->db) command(VolumeCommand{card->user, db, false});
      } else {
        scene_.set_hover(hit.kind == Hit::Kind::tool ? std::optional<ToolButton>(hit.tool) : std::nullopt);
      }
      break;
    case WM_LBUTTONUP:
      if (music_pointer_.active()) {
        music_input(music_pointer_.release(scene_));
        ReleaseCapture();
      }
      if (dragging_) {
        dragging_ = false;
        ReleaseCapture();
        scene_.touch();  // the part of a long list that fits the screen depends on where it now sits
        settings_.position = "free";  // as the application stores it on the move
        command(MoveCommand{x_, y_});
      }
      if (sliding_) {
        sliding_ = false;
        ReleaseCapture();
        if (card) command(VolumeCommand{card->user, card->db, true});
      }
      break;
    case WM_RBUTTONUP:
      if (hit.kind == Hit::Kind::person)
        scene_.open_card(card_of(scene_.rows().local[hit.person], scene_.rows().local_audio), y - 12);
      break;
    default:
      break;
  }
  render();
}

void OverlayWindow::post(std::function<void()> fn) {
  {
    MutexLock lock(posted_mutex_);
    posted_.push_back(std::move(fn));
  }
  if (hwnd_) PostMessageW(hwnd_, WM_POSTED, 0, 0);
}

void OverlayWindow::close() {
  if (!hwnd_) return;
  hotkeys_.unregister_all();  // the combinations go back to the system with the window
  host_->unregister_hotkey(ESCAPE_ID);
  KillTimer(hwnd_, TIMER_STACK);
  KillTimer(hwnd_, TIMER_HOTKEY_RETRY);
  KillTimer(hwnd_, TIMER_SECOND);
  HWND h = hwnd_;
  hwnd_ = nullptr;
  DestroyWindow(h);
}

LRESULT CALLBACK OverlayWindow::wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  OverlayWindow *self = nullptr;
  if (msg == WM_NCCREATE) {
    self = static_cast<OverlayWindow *>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  } else {
    self = reinterpret_cast<OverlayWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  // After close() the object no longer answers for the window that is going away.
  if (!self || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT OverlayWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_HOTKEY:
      if (native_event(wp)) return 0;
      break;
    case WM_TIMER:
      if (wp == TIMER_STACK) {
        keep_on_top();
        tick();
      } else if (wp == TIMER_SECOND) {
        if (cb_.each_second) cb_.each_second();
        render();
      } else if (wp == TIMER_HOTKEY_RETRY) {
        hotkeys_.retry();
        update_retry_timer();
      }
      return 0;
    case WM_POSTED: {
      std::deque<std::function<void()>> work;
      {
        MutexLock lock(posted_mutex_);
        work.swap(posted_);
      }
      for (auto &fn : work) fn();
      render();
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP:
    case WM_MOUSEMOVE:
      mouse(msg, static_cast<float>(static_cast<short>(LOWORD(lp))),
            static_cast<float>(static_cast<short>(HIWORD(lp))));
      return 0;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;  // even in edit mode the game keeps the foreground until the user types
    case WM_DISPLAYCHANGE:
      order_.displays_changed();
      room_stale_ = true;  // the room on the screen is measured again at the next frame
      scene_.touch();      // and the window is placed again, whole, on the screen that is left
      render();
      break;
    case WM_DPICHANGED:
      scene_.set_look(Look{});  // force a full relayout at the new scale
      scene_.set_look(look_from(settings_));
      render();
      return 0;
    case WM_CLOSE:
      close();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace veskar::overlay::ui
