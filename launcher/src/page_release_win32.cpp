#include <windows.h>

#include <cstdint>

#include "page_release.h"

namespace veskar::launcher {

void release_file_pages(const unsigned char *begin, std::size_t size) {
  static const std::uintptr_t page = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<std::uintptr_t>(info.dwPageSize);
  }();
  const auto start = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(page - 1);
  if (end <= start) return;
  // Unlocking pages that are not locked takes them out of the working set (and reports
  // ERROR_NOT_LOCKED); image pages stay in the file cache. A failure costs memory, nothing else.
  VirtualUnlock(reinterpret_cast<void *>(start), end - start);
}

}  // namespace veskar::launcher
