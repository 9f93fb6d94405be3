#include <windows.h>

#include "veskar/mapped_file.h"
#include "veskar/utf.h"

namespace veskar {

MappedFile::MappedFile(const std::string &path) {
  HANDLE file = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  HANDLE mapping = GetFileSizeEx(file, &size) && size.QuadPart > 0
                       ? CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)
                       : nullptr;
  CloseHandle(file);
  if (!mapping) return;
  void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);  // the view keeps the mapping alive
  if (!view) return;
  data_ = static_cast<const unsigned char *>(view);
  size_ = static_cast<std::size_t>(size.QuadPart);
}

MappedFile::~MappedFile() {
  if (data_) UnmapViewOfFile(data_);
}

}  // namespace veskar
