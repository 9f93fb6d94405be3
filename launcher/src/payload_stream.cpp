#include "payload_stream.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "page_release.h"

namespace veskar::launcher {

struct PayloadStream::Decoder {
  ZSTD_DCtx *context = nullptr;
  ~Decoder() {
    if (context) ZSTD_freeDCtx(context);
  }
};

namespace {
constexpr unsigned char MAGIC[3] = {'Z', 'R', 'W'};
// Compressed pages are handed back in steps of this size: one call per step keeps the calls' cost
// out of sight, and what stays resident in between is small next to the decoder's window.
constexpr std::size_t RELEASE_STEP = std::size_t{1} << 20;
}  // namespace

PayloadStream::PayloadStream(std::span<const unsigned char> payload, PayloadOptions options)
    : payload_(payload), options_(options) {}

PayloadStream::~PayloadStream() {
  close();
}

PayloadOpen PayloadStream::open() {
  if (payload_.size() < sizeof MAGIC || std::memcmp(payload_.data(), MAGIC, sizeof MAGIC) != 0) {
    return PayloadOpen::bad_header;
  }
  window_.reset(new (std::nothrow) unsigned char[WINDOW_SIZE]);
  if (!window_) return PayloadOpen::no_memory;
  decoder_.reset(new (std::nothrow) Decoder);
  if (!decoder_) return PayloadOpen::no_memory;
  decoder_->context = ZSTD_createDCtx();
  if (!decoder_->context) return PayloadOpen::no_memory;
  input_pos_ = released_to_ = sizeof MAGIC;
  window_fill_ = window_pos_ = 0;
  window_full_ = frame_done_ = failed_ = false;
  return PayloadOpen::ok;
}

bool PayloadStream::refill() {
  ZSTD_outBuffer out{window_.get(), WINDOW_SIZE, 0};
  ZSTD_inBuffer in{payload_.data() + input_pos_, payload_.size() - input_pos_, 0};
  std::size_t result = ZSTD_decompressStream(decoder_->context, &out, &in);
  if (ZSTD_isError(result)) return false;
  // A call that neither consumed nor produced anything would repeat forever.
  if (in.pos == 0 && out.pos == 0 && result != 0) return false;
  input_pos_ += in.pos;
  window_full_ = out.pos == WINDOW_SIZE;
  window_fill_ = out.pos;
  window_pos_ = 0;
  // 0: the frame is decoded and flushed whole; what follows it (the trailer) is not ours to decode.
  if (result == 0) frame_done_ = true;
  if (options_.release_read_input) release_read_input();
  return true;
}

void PayloadStream::release_read_input() {
  if (input_pos_ - released_to_ < RELEASE_STEP && !frame_done_) return;
  release_file_pages(payload_.data() + released_to_, input_pos_ - released_to_);
  released_to_ = input_pos_;
}

bool ByteSource::skip(std::size_t n) {
  unsigned char scratch[4096];
  while (n > 0) {
    std::size_t take = std::min(n, sizeof scratch);
    if (!read(scratch, take)) return false;
    n -= take;
  }
  return true;
}

bool PayloadStream::read(void *destination, std::size_t n) {
  return consume(static_cast<unsigned char *>(destination), n);
}

bool PayloadStream::consume(unsigned char *dst, std::size_t n) {
  if (failed_ || !decoder_) return false;
  while (n > 0) {
    if (window_pos_ < window_fill_) {
      std::size_t take = std::min(n, window_fill_ - window_pos_);
      if (dst) {
        std::memcpy(dst, window_.get() + window_pos_, take);
        dst += take;
      }
      window_pos_ += take;
      n -= take;
    } else if (!frame_done_ && (input_pos_ < payload_.size() || window_full_)) {
      if (!refill()) {
        failed_ = true;
        return false;
      }
    } else {
      failed_ = true;
      return false;
    }
  }
  return true;
}

void PayloadStream::close() {
  decoder_.reset();
  window_.reset();
}

}  // namespace veskar::launcher
