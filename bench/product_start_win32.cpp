// bench_product: how long the installed product takes from a double-click on the launcher until the
// overlay window is on screen, cold (nothing unpacked in %TEMP%\Veskar) and warm (everything unpacked
// and unchanged), beside the floor of the launcher's unpack for the same attached data (decoding its
// frame to nowhere plus CRC-32 of the bytes). Installs with the real installer into a folder of its own
// and uninstalls at the end. Single-threaded; every handle has an owner.
#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "payload_stream.h"
#include "veskar/unique_handle.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int RUNS = 5;
constexpr DWORD SHOW_TIMEOUT_MS = 60000;
constexpr DWORD SETTLE_MS = 2500;

using Handle = veskar::UniqueHandle;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Starts a program and returns its process, or null.
Handle start(const std::wstring &program, const std::wstring &args) {
  std::wstring line = L"\"" + program + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Handle();
  Handle thread(pi.hThread);
  return Handle(pi.hProcess);
}

bool run(const std::wstring &program, const std::wstring &args) {
  Handle p = start(program, args);
  if (!p || WaitForSingleObject(p.get(), 120000) != WAIT_OBJECT_0) return false;
  DWORD code = 1;
  return GetExitCodeProcess(p.get(), &code) && code == 0;
}

bool running(const wchar_t *image) {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snap.get() == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e))
    if (_wcsicmp(e.szExeFile, image) == 0) return true;
  return false;
}

void end_all(const wchar_t *image) {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snap.get() == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (_wcsicmp(e.szExeFile, image) != 0) continue;
    Handle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID));
    if (p && TerminateProcess(p.get(), 9)) WaitForSingleObject(p.get(), 10000);
  }
}

bool overlay_shown() {
  HWND h = FindWindowW(L"VeskarOverlay", nullptr);
  return h && IsWindowVisible(h);
}

struct Start {
  double handed_over = -1;  // the overlay's process exists
  double shown = -1;        // its window is visible
};

// One start of the launcher until the overlay is visible; negative times when it never got there. The
// launcher and the overlay are ended afterwards, so the next start finds no running instance.
Start start_once(const std::wstring &launcher) {
  Start s;
  const auto t = Clock::now();
  Handle p = start(launcher, L"");
  if (!p) return s;
  while (ms_since(t) < SHOW_TIMEOUT_MS) {
    if (s.handed_over < 0 && running(L"Veskar.exe")) s.handed_over = ms_since(t);
    if (overlay_shown()) {
      s.shown = ms_since(t);
      if (s.handed_over < 0) s.handed_over = s.shown;
      break;
    }
    Sleep(1);
  }
  end_all(L"launcher.exe");
  end_all(L"Veskar.exe");
  // The window goes with its process; wait so the next start is not timed against this one.
  while (overlay_shown() && ms_since(t) < SHOW_TIMEOUT_MS + 10000) Sleep(5);
  // Under Wine on a display without a window manager, the desktop process hides the emptied
  // notification area and waits 2 s for an answer that never comes; a start within that time waits
  // with it. A user's next start is never that close to the last one's end, so neither is ours.
  Sleep(SETTLE_MS);
  return s;
}

double floor_once(const std::vector<unsigned char> &payload) {
  const auto t = Clock::now();
  ZSTD_DCtx *dctx = ZSTD_createDCtx();
  std::vector<unsigned char> window(veskar::launcher::PayloadStream::WINDOW_SIZE);
  // The attached data: 3 magic bytes, the frame, an 8-byte trailer.
  ZSTD_inBuffer in{payload.data() + 3, payload.size() - 11, 0};
  uLong crc = 0;
  for (;;) {
    ZSTD_outBuffer out{window.data(), window.size(), 0};
    const std::size_t r = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(r)) break;
    crc = crc32(crc, window.data(), static_cast<uInt>(out.pos));
    if (r == 0) break;
  }
  ZSTD_freeDCtx(dctx);
  const double ms = ms_since(t);
  if (crc == 0x12345678) std::puts("");  // keeps the work from being optimised away
  return ms;
}

struct Stats {
  double min = 0, median = 0;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

std::wstring temp_dir() {
  wchar_t buf[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  return n ? std::wstring(buf, n) : L"";
}

}  // namespace

int wmain() {
  std::ifstream in(fs::path(VESKAR_LAUNCHER_PAYLOAD), std::ios::binary);
  std::vector<unsigned char> payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (payload.size() < 12) {
    std::printf("no attached data at %ls\n", VESKAR_LAUNCHER_PAYLOAD);
    return 1;
  }

  const fs::path install = fs::path(temp_dir()) / L"veskar-bench-product";
  const fs::path unpacked = fs::path(temp_dir()) / L"Veskar";
  std::error_code ec;
  fs::remove_all(install, ec);
  if (!run(VESKAR_SETUP, L"/S /D=" + install.wstring())) {
    std::printf("the installer failed\n");
    return 1;
  }
  const std::wstring launcher = (install / L"launcher.exe").wstring();

  std::vector<double> cold, warm, cold_handover, warm_handover, floor;
  bool ok = true;
  for (int i = 0; i < RUNS && ok; ++i) {
    fs::remove_all(unpacked, ec);
    const Start c = start_once(launcher);
    const Start w = start_once(launcher);
    ok = c.shown >= 0 && w.shown >= 0;
    cold.push_back(c.shown);
    warm.push_back(w.shown);
    cold_handover.push_back(c.handed_over);
    warm_handover.push_back(w.handed_over);
    floor.push_back(floor_once(payload));
  }

  run((install / L"uninstall.exe").wstring(), L"/S");
  if (!ok) {
    std::printf("the overlay window did not show within %lu ms\n", SHOW_TIMEOUT_MS);
    return 1;
  }
  const Stats c = stats(cold), w = stats(warm), f = stats(floor);
  const Stats ch = stats(cold_handover), wh = stats(warm_handover);
  std::printf("payload %zu bytes attached (%s)\n", payload.size(),
              "Veskar.exe, its icon and three Inter faces");
  std::printf("cold start to overlay shown: min %8.1f ms, median %8.1f ms (%d runs)\n", c.min, c.median,
              RUNS);
  std::printf("warm start to overlay shown: min %8.1f ms, median %8.1f ms\n", w.min, w.median);
  std::printf(
      "  of which launcher until the overlay's process runs: cold median %.1f ms, warm median %.1f ms\n",
      ch.median, wh.median);
  std::printf("unpack floor (decode + CRC-32 of the same data): min %6.2f ms, median %6.2f ms\n", f.min,
              f.median);
  std::printf("each run, cold / warm ms:");
  for (std::size_t i = 0; i < cold.size(); ++i) std::printf(" %.0f/%.0f", cold[i], warm[i]);
  std::printf("\n");
  std::printf("warm start over the floor: %.1f ms spent outside the unpack floor\n", w.min - f.min);
  return 0;
}
