// The overlay's Win32 window: layered (per-pixel alpha through UpdateLayeredWindow on a 32-bit DIB drawn
// by Direct2D), topmost, tool window, frameless, per-monitor DPI aware. It owns the input mode, the global
// hotkeys, the stacking timer and the hotkey retry timer, and feeds a portable Scene. Everything runs on
// the thread that created it (the user interface thread); post() is the one call allowed from others.
#pragma once

#include <windows.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/rows.h"
#include "core/settings_table.h"
#include "ui/core/hotkey_sync.h"
#include "ui/core/music_input.h"
#include "ui/core/scene.h"
#include "ui/win32/d2d_canvas.h"
#include "ui/win32/window_order_win32.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay::ui {

// What the window tells its owner. None of them is asked for data while drawing: the rows and the card
// come in through set_rows, and what the user does goes out as a command.
struct OverlayCallbacks {
  std::function<void(const std::string &)> log;
  std::function<void(const Command &)> command;           // mute, volume, priority, the window's place
  std::function<void(std::uint32_t user)> edit_nickname;  // the card's nickname line was clicked
  std::function<void(ToolButton)> tool;  // settings, stats, the clan's tree (music and done are handled here)
  std::function<void()> notice_button;
  std::function<void()> each_second;           // open cards that show live figures
  std::function<void()> tick;                  // four times a second: time alone may have changed the rows
  std::function<void(StatsPart)> stats_part;   // a click on the talk-time card
  std::function<void(MusicPress::Ask)> music;  // the music panel's skip or "Link this PC"
  // Windows kept above a fullscreen game with the overlay (the settings window, the nickname prompt).
  std::function<std::vector<HWND>()> other_windows;
};

class OverlayWindow {
 public:
  static constexpr UINT TIMER_STACK = 1;
  static constexpr UINT TIMER_HOTKEY_RETRY = 2;
  static constexpr UINT TIMER_SECOND = 3;  // OverlayCallbacks::each_second
  static constexpr UINT WM_POSTED = WM_APP + 1;

  OverlayWindow(std::filesystem::path fonts_dir, OverlayCallbacks callbacks);
  ~OverlayWindow();
  OverlayWindow(const OverlayWindow &) = delete;
  OverlayWindow &operator=(const OverlayWindow &) = delete;

  // Creates and shows the window at the settings' "x"/"y" and registers the hotkeys (first registration).
  bool create(const Settings &settings);
  HWND hwnd() const { return hwnd_; }

  // Settings applied later: look, hotkeys (a later registration).
  void apply_settings(const Settings &settings);
  // What to list; equal rows cost a comparison and no redraw.
  void set_rows(RowModel rows);
  void set_notice(std::optional<Notice> notice);
  void set_stats(std::optional<StatsCard> stats);
  void set_music_panel(MusicPanel panel);  // the session's side; the settings' side comes with them
  // The session's side alone, over the panel as shown (a drag of it goes on undisturbed).
  void set_music_session(const music::MusicView &view, bool linked);
  void set_clan_tree(std::optional<ClanTreePanel> tree);  // the clan's channel tree panel, open while set

  bool click_through() const { return click_through_; }
  void toggle_edit() { apply_ct(!click_through_); }
  void toggle_music();
  const HotkeyRegistry &hotkeys() const { return hotkeys_; }
  const Scene &scene() const { return scene_; }
  int redraws() const { return redraws_; }
  std::size_t pictures() const { return canvas_ ? canvas_->cached_pictures() : 0; }  // kept row pictures

  // Tests and benches drive time through these; the timers call them too.
  void tick();
  void keep_on_top();
  void render();

  void post(std::function<void()> fn);
  void close();  // unregisters the hotkeys and destroys the window

 private:
  class Host;
  static LRESULT CALLBACK wndproc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  bool native_event(WPARAM id);
  void apply_input_mode();
  void apply_ct(bool click_through);
  void mouse(UINT msg, float x, float y);
  void music_input(const MusicInput &in);
  void update_retry_timer();
  float scale() const;
  int left_x() const;  // the surface's left edge: the rows' x_, less a card opened on their left

  std::filesystem::path fonts_dir_;
  OverlayCallbacks cb_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<D2DCanvas> canvas_;
  std::unique_ptr<Host> host_;
  HotkeyRegistry hotkeys_;
  Scene scene_;
  Win32WindowOrder order_;  // keeps monitor rectangles between stacking checks
  Settings settings_;
  bool click_through_ = true;
  int x_ = 50, y_ = 50;  // the rows' position on the screen (settings "x"/"y")
  int lift_up_ = 0;      // how far the window sits above (x_, y_) for the toolbar
  bool dragging_ = false;
  POINT drag_from_{};
  int drag_x_ = 0, drag_y_ = 0;
  bool sliding_ = false;
  MusicPointer music_pointer_;
  bool retry_timer_ = false;
  bool room_stale_ = true;  // the screen changed: measure the room again even if the scene did not
  int redraws_ = 0;
  // The DIB the frame is drawn into, kept while the size stays.
  HDC mem_dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ old_bmp_ = nullptr;
  int dib_w_ = 0, dib_h_ = 0;
  Mutex posted_mutex_;
  std::deque<std::function<void()>> posted_ GUARDED_BY(posted_mutex_);
};

}  // namespace veskar::overlay::ui
