#include "archive.h"

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame header reader
#include <zstd.h>

#include <fstream>

#include "payload_stream.h"
#include "test_support.h"
#include "veskar/mapped_file.h"

namespace veskar::launcher {
namespace {

using testing::make_archive;
using testing::MemorySource;

TEST(EntryName, StaysBelowTheTargetFolder) {
  const std::pair<const char16_t *, bool> cases[] = {
      {u"Veskar.exe", true},     {u"assets\\icon.ico", true},
      {u"a\\b\\..c\\d..", true}, {u"..", false},
      {u"..\\x", false},         {u"a\\..\\..\\x", false},
      {u"a/../x", false},        {u"a\\..", false},
      {u"\\abs", false},         {u"/abs", false},
      {u"C:x", false},           {u"C:\\x", false},
      {u"file:stream", false},   {u"", false},
  };
  for (auto [name, safe] : cases) {
    EXPECT_EQ(entry_name_is_safe(name), safe)
        << std::string(name, name + std::char_traits<char16_t>::length(name));
  }
}

TEST(ArchiveReader, ReadsEntriesInOrderEmptyOnesIncluded) {
  const std::u16string longest =
      u"fonts\\inter\\variable\\InterVariable-Italic-Subset123.ttf";  // 55, 3 folders
  ASSERT_EQ(longest.size(), 55u);
  MemorySource source(make_archive({{u"Veskar.exe", "MZ"}, {u"logs\\keep", ""}, {longest, "x"}}));
  ArchiveReader reader(source);
  EntryHeader h;
  ASSERT_EQ(reader.next(h), ArchiveReader::Next::entry);
  EXPECT_EQ(h.name, u"Veskar.exe");
  EXPECT_EQ(h.size, 2u);
  unsigned char data[2];
  ASSERT_TRUE(reader.read_data(data));
  ASSERT_EQ(reader.next(h), ArchiveReader::Next::entry);
  EXPECT_EQ(h.name, u"logs\\keep");
  EXPECT_EQ(h.size, 0u);
  EXPECT_EQ(h.checksum, 1u);  // CRC-32 of nothing is 0, stored as 1
  ASSERT_EQ(reader.next(h), ArchiveReader::Next::entry);
  EXPECT_EQ(h.name, longest);
  ASSERT_TRUE(reader.read_data(std::span(data, 1)));
  EXPECT_EQ(reader.next(h), ArchiveReader::Next::end);
}

TEST(ArchiveReader, RefusesDamagedHeaders) {
  EntryHeader h;
  {  // 1023 characters fit the name buffer, 1024 do not
    MemorySource ok(make_archive({{std::u16string(1023, u'n'), ""}}));
    ArchiveReader reader(ok);
    EXPECT_EQ(reader.next(h), ArchiveReader::Next::entry);
    MemorySource bad(make_archive({{std::u16string(1024, u'n'), ""}}));
    ArchiveReader reader2(bad);
    EXPECT_EQ(reader2.next(h), ArchiveReader::Next::corrupt);
  }
  {  // the stream ends inside the size field
    auto bytes = make_archive({{u"a", "abc"}});
    bytes.resize(4 + 5);
    MemorySource source(bytes);
    ArchiveReader reader(source);
    EXPECT_EQ(reader.next(h), ArchiveReader::Next::corrupt);
  }
  {  // an unsafe name is refused before its size is read
    MemorySource source(make_archive({{u"..\\evil", "x"}}));
    ArchiveReader reader(source);
    EXPECT_EQ(reader.next(h), ArchiveReader::Next::corrupt);
  }
}

// A payload: magic, one frame made by the streaming compressor, the trailer.
std::vector<unsigned char> make_payload(const std::vector<unsigned char> &content, int window_log = 20,
                                        std::size_t frame_cut = 0) {
  ZSTD_CCtx *cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  std::vector<unsigned char> frame(ZSTD_compressBound(content.size()) + 64);
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  // Two calls, so the compressor cannot shrink the window to the input size.
  std::size_t half = content.size() / 2;
  ZSTD_inBuffer first{content.data(), half, 0};
  ZSTD_compressStream2(cctx, &out, &first, ZSTD_e_continue);
  ZSTD_inBuffer rest{content.data() + half, content.size() - half, 0};
  while (ZSTD_compressStream2(cctx, &out, &rest, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(cctx);
  frame.resize(frame_cut ? frame_cut : out.pos);
  std::vector<unsigned char> payload(3 + frame.size());
  std::memcpy(payload.data(), "ZRW", 3);
  std::copy(frame.begin(), frame.end(), payload.begin() + 3);
  std::uint64_t trailer = 3 + frame.size();
  for (int i = 0; i < 8; ++i) payload.push_back(static_cast<unsigned char>(trailer >> (8 * i)));
  return payload;
}

std::vector<unsigned char> noise(std::size_t n) {
  std::vector<unsigned char> v(n);
  std::uint32_t x = 12345;
  for (auto &b : v) {
    x = x * 1103515245 + 12345;
    b = static_cast<unsigned char>(x >> 24);
  }
  return v;
}

TEST(PayloadStream, ReadsAcrossWindowsInAnyPieceSize) {
  auto content = noise(3 * PayloadStream::WINDOW_SIZE + 777);
  auto payload = make_payload(content);
  PayloadStream stream(payload);
  ASSERT_EQ(stream.open(), PayloadOpen::ok);
  std::vector<unsigned char> back(content.size());
  const std::size_t pieces[] = {0, 1, 7, PayloadStream::WINDOW_SIZE - 8, 2, PayloadStream::WINDOW_SIZE + 5};
  std::size_t pos = 0, i = 0;
  while (pos < back.size()) {
    std::size_t n = std::min(pieces[i++ % std::size(pieces)], back.size() - pos);
    ASSERT_TRUE(stream.read(back.data() + pos, n)) << pos;
    pos += n;
  }
  EXPECT_EQ(back, content);
  // Past the end of the frame the trailer is not decoded: the read fails.
  unsigned char extra;
  EXPECT_FALSE(stream.read(&extra, 1));
}

TEST(PayloadStream, RefusesBadMagicWindowAndTruncation) {
  auto content = noise(400000);
  {
    std::vector<unsigned char> bad = make_payload(content);
    bad[2] = 'X';
    PayloadStream stream(bad);
    EXPECT_EQ(stream.open(), PayloadOpen::bad_header);
    std::vector<unsigned char> tiny{'Z', 'R'};
    PayloadStream short_stream(tiny);
    EXPECT_EQ(short_stream.open(), PayloadOpen::bad_header);
  }
  {  // a frame that declares a 2^28-byte window exceeds the decoder's default limit
    auto payload = make_payload(content, 28);
    PayloadStream stream(payload);
    ASSERT_EQ(stream.open(), PayloadOpen::ok);
    unsigned char b;
    EXPECT_FALSE(stream.read(&b, 1));
  }
  {  // a cut frame hands out what it decoded, then fails instead of waiting
    auto whole = make_payload(content);
    auto payload = make_payload(content, 20, (whole.size() - 11) / 2);
    PayloadStream stream(payload);
    ASSERT_EQ(stream.open(), PayloadOpen::ok);
    std::vector<unsigned char> back(content.size());
    ASSERT_TRUE(stream.read(back.data(), PayloadStream::WINDOW_SIZE));
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + PayloadStream::WINDOW_SIZE, content.begin()));
    EXPECT_FALSE(stream.read(back.data(), content.size() - PayloadStream::WINDOW_SIZE));
  }
}

// The launcher hands back the pages of its linked data once they are decoded. They must come back
// from the file when touched again: a second stream over the same view decodes the same bytes.
TEST(PayloadStream, ReleasedFilePagesReadBackFromTheFile) {
  auto content = noise(3 << 20);  // incompressible, so the frame passes several release steps
  auto payload = make_payload(content, 22);
  testing::ScratchDir dir;
  const auto file = dir.path() / "release.payload";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char *>(payload.data()), static_cast<std::streamsize>(payload.size()));
  MappedFile view(file.string());
  ASSERT_EQ(view.bytes().size(), payload.size());
  for (int pass = 0; pass < 2; ++pass) {
    PayloadStream stream(view.bytes(), {.release_read_input = true});
    ASSERT_EQ(stream.open(), PayloadOpen::ok);
    std::vector<unsigned char> back(content.size());
    ASSERT_TRUE(stream.read(back.data(), back.size())) << pass;
    EXPECT_TRUE(back == content) << pass;
  }
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), view.bytes().begin()));
}

// What our packer writes: the magic, one frame without content size, checksum or dictionary and with
// a window of at most 2^27 bytes, and the trailer counting the bytes before it.
TEST(PackedPayload, HasTheAgreedFrameAndTrailer) {
  std::string path = VESKAR_STANDARD_PAYLOAD;
#ifdef _WIN32
  path = "Z:" + path;
#endif
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> payload((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(payload.size(), 11u);
  ASSERT_EQ(std::memcmp(payload.data(), "ZRW", 3), 0);
  ZSTD_frameHeader header{};
  ASSERT_EQ(ZSTD_getFrameHeader(&header, payload.data() + 3, payload.size() - 3), 0u);
  EXPECT_EQ(header.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_EQ(header.checksumFlag, 0u);
  EXPECT_EQ(header.dictID, 0u);
  EXPECT_LE(header.windowSize, 1ull << 27);
  std::size_t frame = ZSTD_findFrameCompressedSize(payload.data() + 3, payload.size() - 3);
  ASSERT_FALSE(ZSTD_isError(frame));
  ASSERT_EQ(payload.size(), 3 + frame + 8);
  std::uint64_t trailer = 0;
  for (int i = 7; i >= 0; --i) trailer = (trailer << 8) | payload[3 + frame + i];
  EXPECT_EQ(trailer, 3 + frame);
}

}  // namespace
}  // namespace veskar::launcher
