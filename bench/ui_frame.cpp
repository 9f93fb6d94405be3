// Prints: the time to lay out and draw one frame with 50 people, the CPU spent on ten unchanged views a
// second (which must not redraw) and the memory of the process with the overlay shown, split into what
// the Windows side commits and what Wine's host libraries hold. Each view goes the program's way: the
// speaking times, the core's row builder, then the window.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/ui_memory.h"
#include "core/rows.h"
#include "ui/win32/overlay_window.h"
#include "ui_bench_views.h"
#include "veskar/unique_handle.h"

using namespace veskar::overlay;
using namespace veskar::overlay::ui;
using veskar::bench::crowd;

namespace {
// What the application does with each view it is handed.
struct Feed {
  OverlayWindow &win;
  SpeakTracker tracker;
  veskar::bench::NoPrefs prefs;
  Settings settings;
  PluginView last;
  void operator()(const PluginView &view) {
    const auto now = static_cast<std::int64_t>(GetTickCount64());
    tracker.update(view, now);
    if (view == last) return;  // an unchanged view waits for the timer's rebuild
    last = view;
    win.set_rows(build_rows(view, settings, prefs, tracker, now));
  }
};

double cpu_seconds() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  auto s = [](FILETIME f) { return ((ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime) / 1e7; };
  return s(k) + s(u);
}
void print_memory(const veskar::bench::MemoryFigures &m) {
  constexpr double TARGET_MB = 25;
  std::printf("ui: memory with the window shown: whole process %.1f MB, working set %.1f MB\n", m.process_mb,
              m.working_set_mb);
  std::printf("ui:   Windows side, committed private memory (address-space walk): %.1f MB\n",
              m.windows_commit_mb);
  if (!m.under_wine) {
    std::printf("ui:   target <= %.0f MB private memory: %s (%.1f MB)\n", TARGET_MB,
                m.process_mb <= TARGET_MB ? "met" : "NOT met", m.process_mb);
    return;
  }
  if (m.split) {
    std::printf(
        "ui:   under Wine, resident anonymous memory: %.1f MB in the Windows address space, %.1f MB held "
        "by the host side (libraries, their heaps and buffers)\n",
        m.wine_windows_mb, m.wine_host_mb);
    for (const auto &r : m.largest) std::printf("ui:     host: %7.1f MB  %s\n", r.mb, r.name.c_str());
  } else {
    std::printf(
        "ui:   under Wine, no split: the host process's smaps were not found (scripts/bench.sh names the "
        "process in VESKAR_HOST_PID)\n");
  }
  // On Windows the process figure is the one the target is about (the system's Direct3D and the graphics
  // driver's user-mode share included). Under Wine their place is taken by Wine's Direct3D over OpenGL and
  // Mesa's software rasteriser, whose buffer suballocator alone maps two 64 MB chunks, so what the program
  // itself costs is judged here by the Windows side's figure.
  std::printf(
      "ui:   target <= %.0f MB private memory: Windows side %s (%.1f MB); whole Wine process %s (%.1f MB)\n",
      TARGET_MB, m.windows_commit_mb <= TARGET_MB ? "met" : "NOT met", m.windows_commit_mb,
      m.process_mb <= TARGET_MB ? "met" : "NOT met", m.process_mb);
}
// The check as it runs under a taskbar or a chat popup: ui_other_process (beside this program) shows a
// topmost window of half the screen's width, which the walk has to look at every time.
std::string stacking_under_other(OverlayWindow &win) {
  std::wstring dir(MAX_PATH, L'\0');
  dir.resize(GetModuleFileNameW(nullptr, dir.data(), MAX_PATH));
  dir.resize(dir.find_last_of(L"\\/") + 1);
  const std::wstring exe = dir + L"ui_other_process.exe";
  std::wstring line = L"\"" + exe + L"\" window small 60000";
  veskar::UniqueHandle ready{CreateEventW(nullptr, TRUE, FALSE, L"VeskarUiOtherReady")};
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!ready) return "no event";
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return "ui_other_process.exe did not start";
  }
  veskar::UniqueHandle process{pi.hProcess}, thread{pi.hThread};
  std::string out = "its window never showed";
  if (WaitForSingleObject(ready.get(), 20000) == WAIT_OBJECT_0 && GetWindow(win.hwnd(), GW_HWNDPREV)) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) win.keep_on_top();
    char buf[64];
    std::snprintf(
        buf, sizeof buf, "%.1f us",
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 200);
    out = buf;
  }
  TerminateProcess(process.get(), 0);
  WaitForSingleObject(process.get(), 10000);
  return out;
}
}  // namespace

int main(int argc, char **argv) {
  const veskar::bench::MemoryFigures at_start = veskar::bench::measure_memory();
  // The Inter files as the payload lays them beside the program; the build keeps a copy.
  const std::wstring fonts = argc > 1 ? std::wstring(argv[1], argv[1] + strlen(argv[1])) : UI_FONTS_DIR;
  OverlayWindow win(fonts, {});
  if (!win.create(read_settings({{"hotkey", "ctrl+alt+f1"}, {"radio_hotkey", "ctrl+alt+f2"}}))) return 1;
  Feed feed{win, {}, {}, {}, {}};
  const auto c0 = std::chrono::steady_clock::now();
  feed(crowd(50, 0));  // nothing seen before: every row drawn
  std::printf("ui: first frame with 50 people: %.2f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count());
  const int frames = 100;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) feed(crowd(50, 1 + i % 5));  // each view differs: one redraw each
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("ui: one frame with 50 people, 1-5 talking: %.2f ms (%d frames)\n", ms / frames, frames);
  const PluginView same = crowd(50, 3);
  feed(same);
  // Five seconds of ten views a second (or none), pumping the window's messages meanwhile.
  // The process clock moves in steps (10 ms under Wine, ~15.6 ms on Windows): measure the step, and run
  // each share long enough that one step is a small part of what is printed.
  const double step = [] {
    const double start = cpu_seconds();
    double now = start;
    while ((now = cpu_seconds()) == start) {
    }
    const double next = now;
    while ((now = cpu_seconds()) == next) {
    }
    return now - next;
  }();
  constexpr int SECONDS = 20;
  // SECONDS of ten views a second (or none), pumping the window's messages meanwhile.
  auto cpu_share = [&](bool feeding) {
    const double c0 = cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    for (int i = 0; i < SECONDS * 10; ++i) {
      if (feeding) feed(same);
      MSG msg;
      const ULONGLONG end = GetTickCount64() + 100;
      for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    return 100 * (cpu_seconds() - c0) / wall;
  };
  const auto v0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) feed(same);
  std::printf(
      "ui: handing over an unchanged view: %.1f us\n",
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - v0).count() / 1000);
  const auto k0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) win.keep_on_top();
  const auto k1 = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) win.tick();
  const auto k2 = std::chrono::steady_clock::now();
  std::printf("ui: stacking check %.1f us, timeout tick %.1f us (each runs 4 times a second)\n",
              std::chrono::duration<double, std::micro>(k1 - k0).count() / 200,
              std::chrono::duration<double, std::micro>(k2 - k1).count() / 200);
  std::printf(
      "ui: stacking check with a topmost window of another process above that does not fill the "
      "screen: %s\n",
      stacking_under_other(win).c_str());
  const int before = win.redraws();
  const double busy = cpu_share(true);
  std::printf(
      "ui: 10 unchanged views/s: %.3f%% of a core, %d redraws (over %d s; the process clock steps by "
      "%.1f ms, %.3f%% of a core here)\n",
      busy, win.redraws() - before, SECONDS, step * 1000, 100 * step / SECONDS);
  // What the process costs with its window shown and nothing of ours running (under Wine this is
  // Wine's own share, which the figure above includes).
  KillTimer(win.hwnd(), OverlayWindow::TIMER_STACK);
  std::printf("ui: baseline, window shown, no views, no timer: %.3f%% of a core\n", cpu_share(false));
  std::printf("ui: memory before the window: whole process %.1f MB, Windows side committed %.1f MB\n",
              at_start.process_mb, at_start.windows_commit_mb);
  print_memory(veskar::bench::measure_memory());
  win.close();
  return 0;
}
