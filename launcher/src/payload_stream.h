// The attached data as a forward-only byte stream: checks the "ZRW" magic, then decodes the one
// zstd frame behind it through a 131072-byte window. Main thread only; owns the decoder context
// and the window from open() to close().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace veskar::launcher {

// Anything the archive can be read from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies exactly n bytes (n may be 0). false: the bytes cannot be had (corrupt or ended stream);
  // the source is then unusable.
  virtual bool read(void *destination, std::size_t n) = 0;
  // Goes past n bytes as read() would, without handing them out.
  virtual bool skip(std::size_t n);
};

enum class PayloadOpen { ok, bad_header, no_memory };

struct PayloadOptions {
  // Hand the pages of compressed data already decoded back to the system as decoding goes on. Only
  // for data that is a read-only view of a file (the program's own linked data): its pages are
  // dropped from memory and come back from the file if touched again. Never for heap memory.
  bool release_read_input = false;
};

class PayloadStream final : public ByteSource {
 public:
  static constexpr std::size_t WINDOW_SIZE = 131072;

  explicit PayloadStream(std::span<const unsigned char> payload, PayloadOptions options = {});
  ~PayloadStream() override;
  PayloadStream(const PayloadStream &) = delete;
  PayloadStream &operator=(const PayloadStream &) = delete;

  // The magic is checked before anything is allocated.
  PayloadOpen open();
  // Fails on a decoder error (a window beyond the decoder's default limit of 2^27 included) and when
  // the frame has ended, or the input is used up, while bytes are still wanted.
  bool read(void *destination, std::size_t n) override;
  bool skip(std::size_t n) override { return consume(nullptr, n); }
  // Frees the decoder and the window; bytes after the frame (the trailer) are never looked at.
  void close();

 private:
  bool refill();
  void release_read_input();
  // Hands out (destination set) or passes over the next n decoded bytes.
  bool consume(unsigned char *destination, std::size_t n);

  std::span<const unsigned char> payload_;
  PayloadOptions options_;
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<unsigned char[]> window_;
  std::size_t input_pos_ = 0;
  std::size_t released_to_ = 0;
  std::size_t window_fill_ = 0;
  std::size_t window_pos_ = 0;
  bool window_full_ = false;
  bool frame_done_ = false;
  bool failed_ = false;
};

}  // namespace veskar::launcher
