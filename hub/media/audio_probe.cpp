#include "media/audio_probe.h"

#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xingheader.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace veskar::hub {
namespace {

enum class Kind { unknown, mpeg, vorbis, opus, flac, mp4, wav };

template <class File>
std::unique_ptr<TagLib::File> open_as(const char *path) {
  return std::make_unique<File>(path);
}

// Each kind the hub takes: how TagLib reads it, and the type and file ending it is served and kept with.
struct Format {
  Kind kind;
  std::unique_ptr<TagLib::File> (*open)(const char *path);
  const char *content_type;
  const char *extension;
};

const Format FORMATS[] = {
    {Kind::mpeg, &open_as<TagLib::MPEG::File>, "audio/mpeg", "mp3"},
    {Kind::vorbis, &open_as<TagLib::Ogg::Vorbis::File>, "audio/ogg", "ogg"},
    {Kind::opus, &open_as<TagLib::Ogg::Opus::File>, "audio/opus", "opus"},
    {Kind::flac, &open_as<TagLib::FLAC::File>, "audio/flac", "flac"},
    {Kind::mp4, &open_as<TagLib::MP4::File>, "audio/mp4", "m4a"},
    {Kind::wav, &open_as<TagLib::RIFF::WAV::File>, "audio/wav", "wav"},
};

std::string read_head(const std::string &path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

std::size_t id3v2_size(const std::string &head) {
  if (head.size() < 10 || head.compare(0, 3, "ID3") != 0) return 0;
  std::size_t n = 0;
  for (int i = 6; i < 10; ++i) n = (n << 7) | (static_cast<unsigned char>(head[i]) & 0x7f);
  return 10 + n + ((head[5] & 0x10) ? 10 : 0);
}

bool mpeg_sync(unsigned char a, unsigned char b) {
  // Layer bits 00 are ADTS (raw AAC), which is not MPEG audio.
  return a == 0xff && (b & 0xe0) == 0xe0 && ((b >> 1) & 3) != 0 && ((b >> 3) & 3) != 1;
}

Kind detect(const std::string &path) {
  std::string head = read_head(path, 64);
  auto at = [&](std::size_t pos, const char *magic) {
    return head.compare(pos, std::strlen(magic), magic) == 0;
  };
  if (head.size() < 12) return Kind::unknown;
  if (at(0, "OggS")) {
    std::string page = read_head(path, 128);
    if (page.find("\x01vorbis") != std::string::npos) return Kind::vorbis;
    if (page.find("OpusHead") != std::string::npos) return Kind::opus;
    return Kind::unknown;
  }
  if (at(0, "fLaC")) return Kind::flac;
  if (at(4, "ftyp")) return Kind::mp4;
  if (at(0, "RIFF") && at(8, "WAVE")) return Kind::wav;
  if (at(0, "ID3")) {
    // An ID3v2 tag comes first in MP3 files (and rarely FLAC): look at what follows it.
    std::size_t skip = id3v2_size(head);
    std::string after = read_head(path, skip + 4);
    after = after.size() > skip ? after.substr(skip) : std::string();
    if (after.size() >= 4 && after.compare(0, 4, "fLaC") == 0) return Kind::flac;
    if (after.size() >= 2 &&
        mpeg_sync(static_cast<unsigned char>(after[0]), static_cast<unsigned char>(after[1])))
      return Kind::mpeg;
    return Kind::unknown;
  }
  if (mpeg_sync(static_cast<unsigned char>(head[0]), static_cast<unsigned char>(head[1]))) return Kind::mpeg;
  return Kind::unknown;
}

// The length of the MPEG audio frame whose header is `h`, or 0 for a header that is not one.
std::size_t mpeg_frame_length(const unsigned char *h) {
  if (!mpeg_sync(h[0], h[1])) return 0;
  const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = 4 - ((h[1] >> 1) & 3);
  const int bitrate_index = h[2] >> 4, rate_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  static const int BITRATES[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int RATES[3] = {44100, 48000, 32000};
  const bool v1 = version == 3;
  const int bitrate = BITRATES[v1 ? 0 : 1][layer - 1][bitrate_index] * 1000;
  const int rate = RATES[rate_index] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  if (layer == 1) return static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
  const int samples = layer == 3 && !v1 ? 576 : 1152;
  return static_cast<std::size_t>(samples / 8 * bitrate / rate + padding);
}

enum class MpegCheck { complete, cut_off, not_audio };

// Whether the MP3's frames, walked from the first, fill the file up to its end (tags after them
// allowed): a download cut off mid-frame, or short of the size its Xing header promises, is cut off;
// a file of which most is not frames is something else with a frame header in front.
MpegCheck mpeg_check(const std::string &path, std::size_t first, const TagLib::MPEG::Properties *props) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t size = data.size();
  if (props && props->xingHeader() && props->xingHeader()->totalSize() > 0 &&
      first + props->xingHeader()->totalSize() > size + 4096)
    return MpegCheck::cut_off;
  std::size_t pos = first;
  while (pos + 4 <= size) {
    std::size_t len = mpeg_frame_length(&data[pos]);
    if (len == 0) break;  // tags or padding after the audio, or not audio at all
    if (pos + len > size) return MpegCheck::cut_off;
    pos += len;
  }
  // What follows the frames: nothing, tags (ID3v1 is 128 bytes, APE and Lyrics a few KB), or a little junk.
  if (size - pos > std::max<std::size_t>(16 * 1024, (size - first) / 10)) return MpegCheck::not_audio;
  return MpegCheck::complete;
}

std::string tag_text(const TagLib::String &s) {
  return clean_text(s.to8Bit(true), 200);
}

}  // namespace

std::string clean_text(const std::string &text, std::size_t max_bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n != 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (!ok) {
      ++i;  // not UTF-8: dropped
      continue;
    }
    if (n == 1 && (c < 0x20 || c == 0x7f)) c = ' ';
    if (out.size() + n > max_bytes) break;
    if (n == 1)
      out.push_back(static_cast<char>(c));
    else
      out.append(text, i, n);
    i += n;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  std::size_t lead = out.find_first_not_of(' ');
  return lead == std::string::npos ? std::string() : out.substr(lead);
}

std::variant<AudioInfo, AudioRefusal> probe_audio(const std::string &path) {
  const Kind kind = detect(path);
  if (kind == Kind::unknown) return AudioRefusal{"it is not audio of a kind the hub takes"};
  std::unique_ptr<TagLib::File> file;
  AudioInfo info;
  for (const Format &format : FORMATS) {
    if (format.kind != kind) continue;
    file = format.open(path.c_str());
    info.content_type = format.content_type;
    info.extension = format.extension;
  }
  if (!file || !file->isValid()) return AudioRefusal{"TagLib cannot read it (a damaged file?)"};
  const TagLib::AudioProperties *props = file->audioProperties();
  if (!props || props->lengthInMilliseconds() <= 0 || props->sampleRate() <= 0)
    return AudioRefusal{"it has no length that TagLib can read (a damaged file?)"};
  if (kind == Kind::mpeg) {
    auto *mp3 = static_cast<TagLib::MPEG::File *>(file.get());
    long first = mp3->firstFrameOffset();
    MpegCheck check = first < 0 ? MpegCheck::not_audio
                                : mpeg_check(path, static_cast<std::size_t>(first),
                                             static_cast<const TagLib::MPEG::Properties *>(props));
    if (check == MpegCheck::cut_off) return AudioRefusal{"the file is cut off before its end"};
    if (check == MpegCheck::not_audio) return AudioRefusal{"most of it is not MP3 audio (a damaged file?)"};
  }
  info.duration_ms = props->lengthInMilliseconds();
  if (const TagLib::Tag *tag = file->tag()) {
    info.title = tag_text(tag->title());
    info.artist = tag_text(tag->artist());
  }
  return info;
}

}  // namespace veskar::hub
