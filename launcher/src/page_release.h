// Drops pages of a read-only file view from the process's memory without changing what they hold:
// touched again, they are read back from the file. Any thread.
#pragma once

#include <cstddef>

namespace veskar::launcher {

// Only the whole pages inside [begin, begin + size) are released; a range without one is left alone.
void release_file_pages(const unsigned char *begin, std::size_t size);

}  // namespace veskar::launcher
