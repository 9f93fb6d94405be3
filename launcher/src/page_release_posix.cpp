#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "page_release.h"

namespace veskar::launcher {

void release_file_pages(const unsigned char *begin, std::size_t size) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const WholePages pages = whole_pages(begin, size, page);
  if (pages.bytes() == 0) return;
  // On a private file mapping that was never written this only unmaps the pages; the page cache
  // keeps them for the next start. A failure costs memory, nothing else.
  ::madvise(reinterpret_cast<void *>(pages.first), pages.bytes(), MADV_DONTNEED);
}

}  // namespace veskar::launcher
