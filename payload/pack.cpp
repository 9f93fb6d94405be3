// veskar-pack: writes the launcher's attached data from a folder or from single files. The archive
// (UTF-16LE names with "\" separators, 64-bit size, CRC-32 with 0 stored as 1, data; an empty name
// at the end) is compressed into one zstd frame without content size, checksum or dictionary, behind
// the "ZRW" magic and followed by the 64-bit count of the bytes before the trailer.
//
//   veskar-pack -o OUT [--dir DIR [--first NAME]] [--entry NAME FILE]... [--level N] [--archive-only]
//   veskar-pack -o OUT --raw ARCHIVE     compress a ready archive (bytes as they are)
//   veskar-pack -o OUT --frame FRAME     wrap a ready zstd frame
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "veskar/utf.h"

namespace fs = std::filesystem;

namespace {

// The name is what the archive stores and the file is where the bytes come from; with --entry the
// two need not resemble each other.
struct Entry {
  std::string name;  // UTF-8, "\" separators
  fs::path file;
};

// Exits without unwinding the caller's locals, so an output file that is already open may stay
// behind incomplete. The exit code 1 is what tells a build script not to use it.
[[noreturn]] void die(const std::string &message) {
  std::cerr << "veskar-pack: " << message << "\n";
  std::exit(1);
}

std::vector<char> read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Writes the lowest byte first whatever the machine's own order: 0x0102 in 2 bytes becomes 02 01.
void put_le(std::string &out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 16-bit zero ends the name. An empty name would therefore be just two zero bytes, the same as
// the archive's end marker, so entries need a non-empty name.
void put_name(std::string &out, const std::string &name) {
  for (char16_t c : veskar::utf8_to_utf16(name)) put_le(out, c, 2);
  put_le(out, 0, 2);
}

// An empty file has a CRC of 0 and is therefore stored with 1.
std::uint32_t stored_crc(const std::vector<char> &data) {
  uLong crc = crc32(0, nullptr, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
  return crc == 0 ? 1u : static_cast<std::uint32_t>(crc);
}

// Streams pieces into one frame. The window fits the archive (at most 2^27), so a small payload does
// not make the launcher's decoder reserve the largest window.
class FrameWriter {
 public:
  FrameWriter(std::ofstream &out, std::uint64_t total, int level) : out_(out) {
    ctx_ = ZSTD_createCCtx();
    if (!ctx_) die("no compression context");
    // Picks the smallest power of two that holds total, between 2^10 and 2^27: 200 bytes give 10,
    // 5000 give 13 (8192), and anything above 128 MiB stays at 27. That is also the largest window
    // zstd's streaming decoder accepts by default.
    int window_log = 10;
    while (window_log < 27 && (std::uint64_t{1} << window_log) < total) ++window_log;
    check(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, level));
    check(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_contentSizeFlag, 0));
    check(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_checksumFlag, 0));
    check(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_dictIDFlag, 0));
    check(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_windowLog, window_log));
    buffer_.resize(ZSTD_CStreamOutSize());
  }
  ~FrameWriter() { ZSTD_freeCCtx(ctx_); }

  void write(const char *data, std::size_t n) { run(data, n, ZSTD_e_continue); }
  // Must be called once, after the last write(). It flushes what zstd still holds and closes the
  // frame; without it the frame is incomplete.
  void finish() { run(nullptr, 0, ZSTD_e_end); }
  // Final only after finish(), because zstd may hold back compressed bytes until then.
  std::uint64_t written() const { return written_; }

 private:
  // zstd returns errors as special values of the same size_t that otherwise carries a result, so
  // each result passes through here before it is used.
  static void check(std::size_t r) {
    if (ZSTD_isError(r)) die(std::string("zstd: ") + ZSTD_getErrorName(r));
  }
  // Feeds one piece and drains the output buffer as often as needed, since one piece can yield
  // more than a buffer of compressed data or none at all.
  void run(const char *data, std::size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, n, 0};
    for (;;) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      std::size_t left = ZSTD_compressStream2(ctx_, &out, &in, mode);
      check(left);
      out_.write(buffer_.data(), static_cast<std::streamsize>(out.pos));
      written_ += out.pos;
      // The two modes end differently. While continuing, it is enough that the input is consumed,
      // even if output is still held inside the context; at the end, left must reach 0, meaning
      // nothing remains to be flushed.
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) break;
    }
  }

  // Only borrowed: the stream must outlive the writer.
  std::ofstream &out_;
  ZSTD_CCtx *ctx_ = nullptr;
  std::vector<char> buffer_;
  std::uint64_t written_ = 0;
};

std::vector<Entry> folder_entries(const fs::path &dir, const std::string &first) {
  std::vector<Entry> entries;
  for (auto &item : fs::recursive_directory_iterator(dir)) {
    // Folders are not stored themselves, so an empty one leaves no trace in the archive.
    if (!item.is_regular_file()) continue;
    std::string name = fs::relative(item.path(), dir).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    entries.push_back({name, item.path()});
  }
  // Directory iteration has no fixed order; sorting by name makes the entry order depend on the
  // names alone.
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
  if (!first.empty()) {
    // The wanted name may use either slash, but must otherwise match exactly, including case.
    std::string wanted = first;
    std::replace(wanted.begin(), wanted.end(), '/', '\\');
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.name == wanted; });
    if (it == entries.end()) die("the first file " + first + " is not in " + dir.string());
    // Moves the one entry to the front and keeps the others in order: a, b, c, d with c first
    // becomes c, a, b, d.
    std::rotate(entries.begin(), it, it + 1);
  }
  return entries;
}

}  // namespace

int main(int argc, char **argv) {
  fs::path out_path, dir, raw, frame;
  std::string first;
  std::vector<Entry> extra;
  bool archive_only = false;
  int level = 9;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i past the value it returns, so the loop does not read that value as an option.
    // Reaching the end of the arguments ends the program.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "-o")
      out_path = next();
    else if (a == "--dir")
      dir = next();
    else if (a == "--first")
      first = next();
    else if (a == "--entry") {
      // Takes two values, name and then file. The name is stored as given, without the slash
      // conversion that folder entries get.
      std::string name = next();
      extra.push_back({name, next()});
    } else if (a == "--level")
      level = std::atoi(next().c_str());
    else if (a == "--archive-only")
      archive_only = true;
    else if (a == "--raw")
      raw = next();
    else if (a == "--frame")
      frame = next();
    else
      die("unknown option " + a);
  }
  if (out_path.empty()) die("no output (-o)");

  std::vector<Entry> entries;
  if (!dir.empty()) entries = folder_entries(dir, first);
  // Single entries follow the folder's files in command-line order; they are neither sorted nor
  // checked for duplicate names.
  entries.insert(entries.end(), extra.begin(), extra.end());

  // This empties the file before the inputs are read, so the output must not be one of them.
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out) die("cannot write " + out_path.string());

  std::uint64_t frame_size = 0;
  // A ready frame takes precedence over --raw, and both take precedence over collected entries.
  if (!frame.empty()) {
    auto bytes = read_file(frame);
    if (!archive_only) out.write("ZRW", 3);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    frame_size = bytes.size();
  } else if (!raw.empty()) {
    auto bytes = read_file(raw);
    out.write("ZRW", 3);
    FrameWriter writer(out, bytes.size(), level);
    writer.write(bytes.data(), bytes.size());
    writer.finish();
    frame_size = writer.written();
  } else {
    // Adds up the archive size in advance: 2 for the end marker, then for each entry the name with
    // its zero, 12 for size and CRC, and the data. A file a.txt of 100 bytes adds 12 + 12 + 100 =
    // 124, which makes 126. The sum only selects the compression window.
    std::uint64_t total = 2;
    for (auto &e : entries)
      total += 2 * (veskar::utf8_to_utf16(e.name).size() + 1) + 12 + fs::file_size(e.file);
    std::unique_ptr<FrameWriter> writer;
    if (!archive_only) {
      out.write("ZRW", 3);
      writer = std::make_unique<FrameWriter>(out, total, level);
    }
    // Sends the same archive bytes either through the compressor or, with --archive-only, straight
    // to the file.
    auto emit = [&](const std::string &bytes) {
      if (writer)
        writer->write(bytes.data(), bytes.size());
      else
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    for (auto &e : entries) {
      auto data = read_file(e.file);
      std::string header;
      put_name(header, e.name);
      put_le(header, data.size(), 8);
      put_le(header, stored_crc(data), 4);
      emit(header);
      emit(std::string(data.begin(), data.end()));
    }
    emit(std::string(2, '\0'));
    if (writer) {
      writer->finish();
      frame_size = writer->written();
    }
  }
  if (!archive_only) {
    std::string trailer;
    // The 3 stands for the magic: a frame of 1000 bytes gives 1003, stored as EB 03 and six zero
    // bytes.
    put_le(trailer, 3 + frame_size, 8);
    out.write(trailer.data(), 8);
  }
  // Closing flushes the stream's buffer, so a full disk may show only now; the check has to come
  // after it.
  out.close();
  if (!out) die("write failed: " + out_path.string());
  return 0;
}
