// Drops pages of a read-only file view from the process's memory without changing what they hold:
// touched again, they are read back from the file. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veskar::launcher {

// The whole pages of `page` bytes (a power of two) inside [begin, begin + size): from `first` up to
// `end`, both 0 when the range holds none.
struct WholePages {
  std::uintptr_t first = 0;
  std::uintptr_t end = 0;
  std::size_t bytes() const { return end > first ? end - first : 0; }
};

inline WholePages whole_pages(const unsigned char *begin, std::size_t size, std::uintptr_t page) {
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  return end > first ? WholePages{first, end} : WholePages{};
}

// Only the whole pages inside [begin, begin + size) are released; a range without one is left alone.
void release_file_pages(const unsigned char *begin, std::size_t size);

}  // namespace veskar::launcher
