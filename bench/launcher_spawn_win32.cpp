/*
 * Starts the running executable again as a child and waits for it, and asks the system about the
 * calling process's own memory. The functions share no state, and both memory figures describe
 * whichever process calls them, so a child has to measure itself. A failed memory query gives 0
 * and a failed start gives -1.
 */
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include <cstdint>

#include "launcher_spawn.h"
#include "page_release.h"
#include "veskar/unique_handle.h"
#include "veskar/utf.h"

namespace veskar::bench {

int run_self(const std::vector<std::string> &args) {
  wchar_t self[4096];
  DWORD n = GetModuleFileNameW(nullptr, self, 4096);
  // A result equal to the buffer size means the path was cut off, so 4096 counts as failure too.
  if (n == 0 || n >= 4096) return -1;
  // The arguments are plain paths and words without quotes.
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  for (auto &a : args) line += L" \"" + veskar::utf8_to_wide(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  UniqueHandle{pi.hThread}.reset();
  UniqueHandle process{pi.hProcess};
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

std::uint64_t peak_resident_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

std::uint64_t resident_bytes(std::span<const unsigned char> range) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const std::uintptr_t page = info.dwPageSize;
  const auto pages = veskar::launcher::whole_pages(range.data(), range.size(), page);
  if (pages.bytes() == 0) return 0;
  std::vector<PSAPI_WORKING_SET_EX_INFORMATION> entries(pages.bytes() / page);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i].VirtualAddress = reinterpret_cast<void *>(pages.first + i * page);
  if (!QueryWorkingSetEx(GetCurrentProcess(), entries.data(),
                         static_cast<DWORD>(entries.size() * sizeof(PSAPI_WORKING_SET_EX_INFORMATION)))) {
    return 0;
  }
  std::uint64_t valid = 0;
  // Valid is a one-bit field, so the sum counts resident pages: 3 valid entries with 4096-byte
  // pages give 12288 bytes.
  for (const auto &entry : entries) valid += entry.VirtualAttributes.Valid;
  return valid * page;
}

}  // namespace veskar::bench
