// The attached data, linked into the launcher's read-only data by the build (payload/), with its length.
#pragma once

#include <cstdint>

extern "C" {
extern const unsigned char veskar_payload[];
extern const std::uint64_t veskar_payload_length;
}
