/*
 * Reads entry headers from a forward-only stream and refuses names that could lead out of the
 * target folder. A header is taken in stored order: name up to a zero unit, name check, size,
 * checksum. The caller must then read or skip exactly `size` bytes before asking for the next
 * header, or data is parsed as a name.
 */
#include "archive.h"

#include "veskar/utf.h"

namespace veskar::launcher {
namespace {

template <class T>
bool read_le(ByteSource &source, T &value) {
  unsigned char bytes[sizeof(T)];
  if (!source.read(bytes, sizeof bytes)) return false;
  value = 0;
  // Starts at the last, highest byte, so the host's byte order does not matter: 34 12 gives 0x12,
  // then 0x1234.
  for (std::size_t i = sizeof bytes; i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
  return true;
}

bool is_separator(char16_t c) {
  return c == u'\\' || c == u'/';
}

}  // namespace

bool entry_name_is_safe(std::u16string_view name) {
  if (name.empty() || is_separator(name.front())) return false;
  if (name.find(u':') != std::u16string_view::npos) return false;
  std::size_t start = 0;
  // Whole segments are compared: "a\..\b" is refused, "a\..b" passes.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (name.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

Text entry_name_to_path(std::u16string_view name) {
#ifdef _WIN32
  return Text(name.begin(), name.end());
#else
  std::string path = veskar::utf16_to_utf8(name);
  for (char &c : path) {
    if (c == '\\') c = '/';
  }
  return path;
#endif
}

ArchiveReader::Next ArchiveReader::next(EntryHeader &header) {
  header.name.clear();
  for (;;) {
    std::uint16_t c = 0;
    if (!read_le(source_, c)) return Next::corrupt;
    if (c == 0) break;
    if (header.name.size() >= ENTRY_NAME_LIMIT) return Next::corrupt;
    header.name.push_back(static_cast<char16_t>(c));
  }
  if (header.name.empty()) return Next::end;
  if (!entry_name_is_safe(header.name)) return Next::corrupt;
  if (!read_le(source_, header.size) || !read_le(source_, header.checksum)) return Next::corrupt;
  return Next::entry;
}

}  // namespace veskar::launcher
