/*
 * Maps a whole file read-only by way of a file handle, a mapping object and a view; a failed step
 * leaves data_ and size_ untouched.
 */
#include <windows.h>

#include "veskar/mapped_file.h"
#include "veskar/unique_handle.h"
#include "veskar/utf.h"

namespace veskar {

MappedFile::MappedFile(const std::string &path) {
  // Sharing reads only, this open fails while another handle can write the file.
  UniqueHandle file{CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!file) return;
  LARGE_INTEGER size{};
  // The view keeps the mapping (and the file) alive once both handles are closed.
  UniqueHandle mapping{GetFileSizeEx(file.get(), &size) && size.QuadPart > 0
                           ? CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr)
                           : nullptr};
  if (!mapping) return;
  // Zero offset and length take the whole mapping.
  void *view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (!view) return;
  data_ = static_cast<const unsigned char *>(view);
  size_ = static_cast<std::size_t>(size.QuadPart);
}

MappedFile::~MappedFile() {
  if (data_) UnmapViewOfFile(data_);
}

}  // namespace veskar
