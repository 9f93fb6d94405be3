/*
 * Holds the length encoding and the pipe names to literal values, so that a change to either fails
 * here.
 */
#include "veskar/wire.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace veskar::wire {
namespace {

TEST(Wire, LengthTravelsLittleEndianAndBack) {
  struct Case {
    std::uint32_t n;
    std::array<std::uint8_t, 4> bytes;
  };
  // 0x01020304 has four different bytes, so a wrong byte order cannot pass. The MAX_SNAPSHOT_BYTES
  // row also fixes that limit at 0x01000000, which is 16 MiB.
  const Case cases[] = {{0, {0, 0, 0, 0}},
                        {1, {1, 0, 0, 0}},
                        {0x01020304u, {4, 3, 2, 1}},
                        {MAX_SNAPSHOT_BYTES, {0, 0, 0, 1}},
                        {0xffffffffu, {0xff, 0xff, 0xff, 0xff}}};
  for (const Case &c : cases) {
    EXPECT_EQ(encode_length(c.n), c.bytes) << c.n;
    EXPECT_EQ(decode_length(c.bytes.data()), c.n) << c.n;
  }
}

TEST(Wire, NamesAreTheProductsOwn) {
  EXPECT_EQ(pipe_name(Pipe::state), "VeskarState");
  EXPECT_EQ(pipe_name(Pipe::command), "VeskarCmd");
  EXPECT_EQ(windows_pipe_path(Pipe::state), "\\\\.\\pipe\\VeskarState");
  EXPECT_EQ(std::wstring(windows_pipe_path_w(Pipe::command)), L"\\\\.\\pipe\\VeskarCmd");
}

}  // namespace
}  // namespace veskar::wire
