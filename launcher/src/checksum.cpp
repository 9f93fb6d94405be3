#include "checksum.h"

#include <zlib.h>

#include <algorithm>

namespace veskar::launcher {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const unsigned char> bytes) {
  // zlib takes 32-bit lengths; larger spans go through in pieces.
  constexpr std::size_t PIECE = std::size_t{1} << 30;
  uLong value = crc;
  while (!bytes.empty()) {
    std::size_t n = std::min(bytes.size(), PIECE);
    value = ::crc32(value, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace veskar::launcher
