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
  const WholePages pages = whole_pages(begin, size, page);
  if (pages.bytes() == 0) return;
  // Unlocking pages that are not locked takes them out of the working set (and reports
  // ERROR_NOT_LOCKED); image pages stay in the file cache. A failure costs memory, nothing else.
  VirtualUnlock(reinterpret_cast<void *>(pages.first), pages.bytes());
}

}  // namespace veskar::launcher
