// Checking an uploaded file before it is queued: which of the accepted kinds of audio it is (by its
// bytes, never by its name), whether TagLib can read it, its title, artist and length, and for MP3
// whether its frames run to the end (a cut-off download reads as valid audio otherwise). Any thread;
// reads only the file it is given.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace veskar::hub {

struct AudioInfo {
  std::string content_type;  // audio/mpeg, audio/ogg, audio/opus, audio/flac, audio/mp4, audio/wav
  std::string extension;     // the stored file's: mp3, ogg, opus, flac, m4a, wav
  std::string title;         // from the tags; empty when they have none
  std::string artist;
  int64_t duration_ms = 0;  // above 0
};

// Why a file is refused, in words for the uploader ("not an audio file", "the file is cut off", ...).
struct AudioRefusal {
  std::string reason;
};

std::variant<AudioInfo, AudioRefusal> probe_audio(const std::string &path);

// A tag or file name as a title: valid UTF-8 without control characters, at most `max_bytes`.
std::string clean_text(const std::string &text, std::size_t max_bytes);

}  // namespace veskar::hub
