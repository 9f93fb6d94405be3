// The decoded archive: entries of a UTF-16LE name, a 64-bit size, a 32-bit checksum and the data,
// ended by an empty name. Reads strictly forward from a ByteSource; main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "payload_stream.h"
#include "text.h"

namespace veskar::launcher {

// Characters of a name, its terminator not counted, that the reader accepts.
inline constexpr std::size_t ENTRY_NAME_LIMIT = 1023;

struct EntryHeader {
  std::u16string name;  // as stored, "\" separators
  std::uint64_t size = 0;
  std::uint32_t checksum = 0;
};

// A name that stays below the target folder: not empty, no ".." segment, no leading "\" or "/",
// no ":" anywhere (which also excludes drives and alternate streams).
bool entry_name_is_safe(std::u16string_view name);

// The stored name as a relative path of this platform ("/" separators on POSIX).
Text entry_name_to_path(std::u16string_view name);

class ArchiveReader {
 public:
  enum class Next { entry, end, corrupt };

  explicit ArchiveReader(ByteSource &source) : source_(source) {}

  // Reads the next entry's name, size and checksum. corrupt: the stream failed, or the name is too
  // long or unsafe; nothing of the entry may be written then.
  Next next(EntryHeader &header);
  // Reads the next bytes of the current entry's data into `chunk`.
  bool read_data(std::span<unsigned char> chunk) { return source_.read(chunk.data(), chunk.size()); }
  // Reads past the next n bytes of data that nobody needs (a kept file's).
  bool skip_data(std::size_t n) { return source_.skip(n); }

 private:
  ByteSource &source_;
};

}  // namespace veskar::launcher
