// The value of one hexadecimal digit, either case, for the parsers of colours and digests. Pure,
// header only.
#pragma once

namespace veskar::overlay {

// 0 to 15, or -1 when c is not a hexadecimal digit.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace veskar::overlay
