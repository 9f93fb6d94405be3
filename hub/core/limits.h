// Every size the hub accepts from outside, in one place, so the protocol document, the checks and
// the tests name the same numbers. Constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veskar::hub::limits {

inline constexpr std::size_t OVERLAY_MESSAGE_BYTES = 64 * 1024;  // one WebSocket message from an overlay
inline constexpr std::size_t WEB_MESSAGE_BYTES = 4 * 1024;       // one message from the web page's socket
inline constexpr std::size_t REQUEST_BODY_BYTES = 16 * 1024;     // one HTTP request body
inline constexpr std::uint64_t UPLOAD_CEILING_BYTES = 2000ull * 1024 * 1024;  // the largest limit a clan sets
inline constexpr std::size_t REQUEST_HEADER_BYTES = 8 * 1024;  // one HTTP request's header block
inline constexpr std::size_t MUMBLE_NAME_BYTES = 128;          // a Mumble user or channel name
inline constexpr std::size_t CERT_HASH_BYTES = 128;            // a certificate hash, hex
inline constexpr std::size_t REPORT_USERS = 1000;
inline constexpr std::size_t REPORT_CHANNELS = 1000;
inline constexpr std::size_t MEMBER_NAME_MIN = 2;
inline constexpr std::size_t MEMBER_NAME_MAX = 32;
inline constexpr std::size_t PASSWORD_MIN = 10;
inline constexpr std::size_t PASSWORD_MAX = 256;
inline constexpr std::size_t DEVICE_NAME_MAX = 64;
inline constexpr int REPORTS_PER_TEN_SECONDS = 40;  // twice a second allowed, with room for bursts
inline constexpr std::size_t OUTGOING_QUEUE_BYTES = 4 * 1024 * 1024;  // a slower reader is dropped
inline constexpr int CLOCK_SAMPLES_PER_TEN_SECONDS = 40;              // an overlay's clock round trips
inline constexpr long DEAFEN_MAX_SECONDS = 24 * 3600;

}  // namespace veskar::hub::limits
