// The attached data, linked into the launcher's read-only data by the build (payload/payload_data.S.in),
// with its length. Read-only, so any thread may read it; only the main thread does.
#pragma once

#include <cstdint>

extern "C" {
extern const unsigned char veskar_payload[];
extern const std::uint64_t veskar_payload_length;
}
