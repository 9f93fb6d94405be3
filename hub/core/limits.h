// Every size the hub accepts from outside, in one place, so the protocol document, the checks and
// the tests name the same numbers. Constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veskar::hub::limits {

inline constexpr std::size_t kOverlayMessageBytes = 64 * 1024;  // one WebSocket message from an overlay
inline constexpr std::size_t kWebMessageBytes = 4 * 1024;       // one message from the web page's socket
inline constexpr std::size_t kRequestBodyBytes = 16 * 1024;     // one HTTP request body
inline constexpr std::uint64_t kUploadCeilingBytes = 2000ull * 1024 * 1024;  // the largest limit a clan sets
inline constexpr std::size_t kRequestHeaderBytes = 8 * 1024;  // one HTTP request's header block
inline constexpr std::size_t kMumbleNameBytes = 128;          // a Mumble user or channel name
inline constexpr std::size_t kCertHashBytes = 128;            // a certificate hash, hex
inline constexpr std::size_t kReportUsers = 1000;
inline constexpr std::size_t kReportChannels = 1000;
inline constexpr std::size_t kMemberNameMin = 2;
inline constexpr std::size_t kMemberNameMax = 32;
inline constexpr std::size_t kPasswordMin = 10;
inline constexpr std::size_t kPasswordMax = 256;
inline constexpr std::size_t kDeviceNameMax = 64;
inline constexpr int kReportsPerTenSeconds = 40;  // twice a second allowed, with room for bursts
inline constexpr std::size_t kOutgoingQueueBytes = 4 * 1024 * 1024;  // a slower reader is dropped
inline constexpr int kClockSamplesPerTenSeconds = 40;                // an overlay's clock round trips
inline constexpr long kDeafenMaxSeconds = 24 * 3600;

}  // namespace veskar::hub::limits
