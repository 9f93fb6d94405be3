// The archive's checksum: CRC-32 (ISO-HDLC) through zlib, with 0 stored as 1 so that 0 can mean
// "no readable file". Pure functions.
#pragma once

#include <cstdint>
#include <span>

namespace veskar::launcher {

// Continues a running CRC-32 over `bytes` (start with 0); the plain value, 0 not replaced.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const unsigned char> bytes);

// The stored form of a finished CRC-32: never 0.
inline std::uint32_t stored_checksum(std::uint32_t crc) {
  return crc == 0 ? 1 : crc;
}

inline std::uint32_t entry_checksum(std::span<const unsigned char> bytes) {
  return stored_checksum(crc32_update(0, bytes));
}

}  // namespace veskar::launcher
