// Fetching one track from the clan service over HTTP(S) with WinHTTP, whole, into memory. Runs on the
// calling thread (the music player's own) and blocks it; `cancelled` is asked between reads so a newer
// call is not kept waiting behind a download. Holds no state between calls.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace veskar::overlay::music {

struct FetchedTrack {
  std::vector<unsigned char> bytes;
  std::string content_type;  // as the server said it, possibly empty
};

// More than this is refused: the hub's upload limit is far below it, so a larger answer is not a track.
inline constexpr std::size_t MAX_TRACK_BYTES = std::size_t{512} << 20;

// Empty on success, else why it failed (never containing the bearer token).
std::string fetch_track(const std::string &url, const std::string &bearer,
                        const std::function<bool()> &cancelled, FetchedTrack *out);

}  // namespace veskar::overlay::music
