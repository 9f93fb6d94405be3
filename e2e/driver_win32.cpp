// veskar-e2e-driver: works the installed product from outside, as a user's desktop would, for the
// end-to-end test and the start benchmark: finds the overlay window, reads its pixels off the screen,
// posts the hotkey and mouse messages a user would cause, starts and ends processes. One sub-command per
// run, single-threaded; every handle has an owner.
#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "veskar/unique_handle.h"

namespace {

constexpr wchar_t OVERLAY_CLASS[] = L"VeskarOverlay";

using Handle = veskar::UniqueHandle;

// The context of the whole screen. One from GetDC goes back through ReleaseDC, while the created
// one in MemoryDc needs DeleteDC.
struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc) ReleaseDC(nullptr, dc);
  }
};

struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC like) : dc(CreateCompatibleDC(like)) {}
  ~MemoryDc() {
    if (dc) DeleteDC(dc);
  }
};

struct Bitmap {
  HBITMAP bmp = nullptr;
  ~Bitmap() {
    if (bmp) DeleteObject(bmp);
  }
};

// Wall-clock milliseconds since 1970, the clock mumble-sim's event log and the shell use.
long long unix_ms() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t{};
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // A FILETIME counts steps of 100 ns from 1601: the subtraction moves the start to 1970, and
  // 10000 steps make a millisecond.
  return static_cast<long long>((t.QuadPart - 116444736000000000ULL) / 10000ULL);
}

// A hidden overlay counts as none, so callers fail or keep polling until it is shown.
HWND overlay() {
  HWND h = FindWindowW(OVERLAY_CLASS, nullptr);
  return h && IsWindowVisible(h) ? h : nullptr;
}

// The deadline is tested before the window is looked for, so a timeout of 0 returns null at once.
HWND wait_overlay(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (HWND h = overlay()) return h;
    Sleep(2);
  }
  return nullptr;
}

// The box starts inside out, so that the first matching pixel sets all four sides; while count is
// 0 it describes no rectangle.
struct Match {
  int count = 0;
  RECT box{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};  // screen coordinates of the matching pixels
};

// Pixels of the overlay's screen rectangle (or of `part` of it) within `fuzz` (per channel) of the colour.
bool match_colour(HWND h, COLORREF want, int fuzz, Match &out, const RECT *part = nullptr) {
  RECT r{};
  if (!GetWindowRect(h, &r)) return false;
  // A part that misses the overlay is a valid answer of zero pixels. The failures return false
  // instead and leave out as it was.
  if (part && !IntersectRect(&r, &r, part)) {
    out = Match{};
    return true;
  }
  const int w = r.right - r.left, ht = r.bottom - r.top;
  if (w <= 0 || ht <= 0) return false;
  ScreenDc screen;
  if (!screen.dc) return false;
  MemoryDc mem(screen.dc);
  if (!mem.dc) return false;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  // A negative height stores the rows top down, so row 0 of the bits is the top of the rectangle.
  bi.bmiHeader.biHeight = -ht;
  bi.bmiHeader.biPlanes = 1;
  // Four bytes a pixel leave no padding at the end of a row, which the index y * w + x below
  // relies on.
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  Bitmap bmp;
  bmp.bmp = CreateDIBSection(screen.dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp.bmp || !bits) return false;
  HGDIOBJ old = SelectObject(mem.dc, bmp.bmp);
  // The source is the screen, not the window, so whatever lies over the overlay is what gets
  // counted.
  const BOOL copied = BitBlt(mem.dc, 0, 0, w, ht, screen.dc, r.left, r.top, SRCCOPY);
  // The locals are destroyed in reverse order, the bitmap before the memory context, and GDI does
  // not delete a bitmap that is still selected into a context.
  SelectObject(mem.dc, old);
  if (!copied) return false;
  const auto *px = static_cast<const unsigned char *>(bits);  // B, G, R, x
  const int wr = GetRValue(want), wg = GetGValue(want), wb = GetBValue(want);
  Match m;
  for (int y = 0; y < ht; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char *p = px + (static_cast<size_t>(y) * w + x) * 4;
      if (std::abs(p[2] - wr) <= fuzz && std::abs(p[1] - wg) <= fuzz && std::abs(p[0] - wb) <= fuzz) {
        ++m.count;
        m.box.left = std::min<LONG>(m.box.left, r.left + x);
        m.box.top = std::min<LONG>(m.box.top, r.top + y);
        // Right and bottom lie one past the last pixel, as usual for a RECT: a single match at x =
        // 10 gives left 10 and right 11.
        m.box.right = std::max<LONG>(m.box.right, r.left + x + 1);
        m.box.bottom = std::max<LONG>(m.box.bottom, r.top + y + 1);
      }
    }
  }
  out = m;
  return true;
}

// The text has red in its high byte, a COLORREF in its low one: #ff8000 becomes 0x0080ff.
COLORREF parse_colour(const char *hex) {
  const unsigned long v = std::strtoul(hex[0] == '#' ? hex + 1 : hex, nullptr, 16);
  return RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

void print_match(const Match &m) {
  if (m.count == 0)
    std::printf("count=0\n");
  else
    std::printf("count=%d box=%ld,%ld,%ld,%ld\n", m.count, m.box.left, m.box.top, m.box.right, m.box.bottom);
}

std::vector<DWORD> processes_named(const wchar_t *image) {
  std::vector<DWORD> ids;
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  // CreateToolhelp32Snapshot reports failure with INVALID_HANDLE_VALUE, not with null.
  if (snap.get() == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the structure's size is filled in.
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e))
    if (_wcsicmp(e.szExeFile, image) == 0) ids.push_back(e.th32ProcessID);
  return ids;
}

// Processes that cannot be opened or terminated are passed over, so the result can be lower than
// the number of matches.
int kill_named(const wchar_t *image) {
  int ended = 0;
  for (DWORD id : processes_named(image)) {
    Handle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (!p) continue;
    if (TerminateProcess(p.get(), 9)) {
      // TerminateProcess only begins the end. The wait, up to five seconds for each process, gives
      // it time to be gone before the count is printed.
      WaitForSingleObject(p.get(), 5000);
      ++ended;
    }
  }
  return ended;
}

// Each coordinate is cut to 16 bits with its sign kept: -5 travels as 0xFFFB, which reads back as
// -5 when that half is taken as a short.
LPARAM point(int x, int y) {
  return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y)));
}

int usage() {
  std::fprintf(
      stderr,
      "usage: veskar-e2e-driver <command>\n"
      "  window <timeout ms>                      wait for the overlay window; print its rectangle\n"
      "  count <rrggbb> <fuzz> [l t r b]          pixels of the overlay (or of that part of the screen)\n"
      "                                           near a colour, and their box\n"
      "  watch <rrggbb> <fuzz> <min> <timeout ms> poll until at least <min> such pixels; print when\n"
      "  hotkey <id>                              post WM_HOTKEY to the overlay\n"
      "  rclick|click <x> <y>                     a right or left click at client coordinates\n"
      "  kill <image>                             end every process of that image name\n"
      "  wait-exit <image> <timeout ms>           wait for that process to end; print its exit code\n"
      "  start <program> <timeout ms>             start it and time until the overlay is shown\n");
  return 2;
}

// The result serves as the driver's exit code: 0 once the rectangle is printed, 1 when the window
// has none to give.
int print_rect(HWND h) {
  RECT r{};
  if (!GetWindowRect(h, &r)) return 1;
  std::printf("rect=%ld,%ld,%ld,%ld\n", r.left, r.top, r.right, r.bottom);
  return 0;
}

}  // namespace

// Sub-command names and numbers are read from the UTF-8 copies in a, image names and program paths
// from the wide argv, where a[i] is argv[i + 1]. The exit code is 0 when the command did its work,
// 1 when it failed or ran out of time, and 2 for wrong usage.
int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> a;
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    // With a length of -1 the size includes the closing null: "kill" gives n = 5 and a string of
    // 4. The second call writes its null onto the string's own terminator.
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
    a.push_back(s);
  }
  if (a.empty()) return usage();
  const std::string &cmd = a[0];
  // An argument that is absent or not a number reads as 0. The count command builds part from such
  // zeros when no rectangle is given, and then passes null in its place.
  auto num = [&](size_t i) { return i < a.size() ? std::atoi(a[i].c_str()) : 0; };

  if (cmd == "window" && a.size() == 2) {
    HWND h = wait_overlay(num(1));
    if (!h) {
      std::printf("no overlay window\n");
      return 1;
    }
    return print_rect(h);
  }
  if (cmd == "count" && (a.size() == 3 || a.size() == 7)) {
    HWND h = overlay();
    Match m;
    const RECT part{num(3), num(4), num(5), num(6)};
    if (!h || !match_colour(h, parse_colour(a[1].c_str()), num(2), m, a.size() == 7 ? &part : nullptr))
      return 1;
    print_match(m);
    return 0;
  }
  if (cmd == "watch" && a.size() == 5) {
    const COLORREF colour = parse_colour(a[1].c_str());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(num(4));
    int frames = 0;
    while (std::chrono::steady_clock::now() < end) {
      HWND h = overlay();
      // Taken before the pixels are read, so the printed time does not include the copying and
      // counting.
      const long long taken = unix_ms();
      Match m;
      if (h && match_colour(h, colour, num(2), m)) {
        // Counts successful reads, not passes of the loop: a pass without a visible overlay adds
        // nothing.
        ++frames;
        if (m.count >= num(3)) {
          std::printf("seen=%lld frames=%d ", taken, frames);
          print_match(m);
          return 0;
        }
      }
      Sleep(1);
    }
    std::printf("not seen frames=%d\n", frames);
    return 1;
  }
  if (cmd == "hotkey" && a.size() == 2) {
    HWND h = overlay();
    // Posting only queues the message, so success does not say that the overlay has acted on it
    // yet.
    return h && PostMessageW(h, WM_HOTKEY, static_cast<WPARAM>(num(1)), 0) ? print_rect(h) : 1;
  }
  if ((cmd == "rclick" || cmd == "click") && a.size() == 3) {
    HWND h = overlay();
    if (!h) return 1;
    const LPARAM at = point(num(1), num(2));
    // The move comes first, as with a real mouse, and the chain of && below stops at the first
    // message that cannot be posted.
    bool ok = PostMessageW(h, WM_MOUSEMOVE, 0, at);
    if (cmd == "rclick") {
      // The button flags tell what is held after the event: the right button on the press, nothing
      // on the release.
      ok = ok && PostMessageW(h, WM_RBUTTONDOWN, MK_RBUTTON, at) && PostMessageW(h, WM_RBUTTONUP, 0, at);
    } else {
      ok = ok && PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, at) && PostMessageW(h, WM_LBUTTONUP, 0, at);
    }
    return ok ? print_rect(h) : 1;
  }
  if (cmd == "kill" && argc == 3) {
    std::printf("ended=%d\n", kill_named(argv[2]));
    return 0;
  }
  if (cmd == "wait-exit" && argc == 4) {
    const auto ids = processes_named(argv[2]);
    if (ids.empty()) {
      std::printf("not running\n");
      return 1;
    }
    // With several matches only the first listed is waited for. The open handle keeps its exit
    // code readable after the process has ended.
    Handle p(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ids.front()));
    if (!p) return 1;
    const auto start = std::chrono::steady_clock::now();
    if (WaitForSingleObject(p.get(), static_cast<DWORD>(num(2))) != WAIT_OBJECT_0) {
      std::printf("still running\n");
      return 1;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(p.get(), &code)) return 1;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("exit=%lu after_ms=%lld\n", code, static_cast<long long>(ms));
    return 0;
  }
  if (cmd == "start" && argc == 4) {
    // The quotes keep a path with spaces together as one argument. CreateProcessW may write to the
    // command line, so it gets a mutable string.
    std::wstring line = L"\"" + std::wstring(argv[2]) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      std::printf("cannot start: %lu\n", GetLastError());
      return 1;
    }
    // Closing these handles does not end the program, which goes on running after the driver has
    // exited, also when the wait below times out.
    Handle process(pi.hProcess), thread(pi.hThread);
    // Any visible overlay ends this wait, so none may be on the screen before the start. The
    // measured time includes CreateProcessW and is as coarse as the 2 ms pause between looks.
    HWND h = wait_overlay(num(2));
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (!h) {
      std::printf("no overlay window\n");
      return 1;
    }
    std::printf("shown_us=%lld\n", static_cast<long long>(us));
    return 0;
  }
  return usage();
}
