// Prints: the time to lay out and draw one frame with 50 people, the CPU spent on ten unchanged views a
// second (which must not redraw) and the private memory of the process with the overlay shown.
#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdio>

#include "overlay/ui/win32/overlay_window.h"

using namespace veskar::ui;

namespace {
ViewData crowd(int n, int talking) {
  ViewData v;
  v.connected = true;
  v.local_sess = 1;
  v.local_ch = 1;
  v.channels = {{1, "Raid"}, {2, "Lobby"}};
  for (int i = 1; i <= n; ++i)
    v.users[i] = {"Player " + std::to_string(i), 1, i % 7 == 0, i % 11 == 0, "", false};
  for (int i = 1; i <= talking; ++i) v.talking.insert(i * 3);
  return v;
}
double cpu_seconds() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  auto s = [](FILETIME f) { return ((ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime) / 1e7; };
  return s(k) + s(u);
}
struct Memory {
  double private_mb = 0, working_mb = 0;
};
Memory memory() {
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&pmc), sizeof pmc);
  // Wine leaves PrivateUsage at 0; the commit charge (PagefileUsage) is the same figure on Windows.
  const SIZE_T priv = pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
  return {priv / 1048576.0, pmc.WorkingSetSize / 1048576.0};
}
}  // namespace

int main(int argc, char **argv) {
  const Memory at_start = memory();
  const std::wstring fonts = argc > 1 ? std::wstring(argv[1], argv[1] + strlen(argv[1])) : L"assets\\fonts";
  OverlayWindow win(fonts, {});
  if (!win.create(nlohmann::json{{"hotkey", "ctrl+alt+f1"}, {"radio_hotkey", "ctrl+alt+f2"}})) return 1;
  const auto c0 = std::chrono::steady_clock::now();
  win.set_view(crowd(50, 0));  // nothing seen before: every row drawn
  std::printf("ui: first frame with 50 people: %.2f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count());
  const int frames = 100;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) win.set_view(crowd(50, 1 + i % 5));  // each view differs: one redraw each
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("ui: one frame with 50 people, 1-5 talking: %.2f ms (%d frames)\n", ms / frames, frames);
  const ViewData same = crowd(50, 3);
  win.set_view(same);
  // Five seconds of ten views a second (or none), pumping the window's messages meanwhile.
  auto cpu_share = [&](bool feed) {
    const double c0 = cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
      if (feed) win.set_view(same);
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
  for (int i = 0; i < 1000; ++i) win.set_view(same);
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
  const int before = win.redraws();
  const double busy = cpu_share(true);
  std::printf("ui: 10 unchanged views/s: %.3f%% of a core, %d redraws\n", busy, win.redraws() - before);
  // What the process costs with its window shown and nothing of ours running (under Wine this is
  // Wine's own share, which the figure above includes).
  KillTimer(win.hwnd(), OverlayWindow::TIMER_STACK);
  std::printf("ui: baseline, window shown, no views, no timer: %.3f%% of a core\n", cpu_share(false));
  const Memory shown = memory();
  std::printf(
      "ui: private memory: %.1f MB (target <= 25 MB), working set %.1f MB; before the window: %.1f MB\n",
      shown.private_mb, shown.working_mb, at_start.private_mb);
  win.close();
  return 0;
}
