// Walks arbitrary bytes as the launcher walks its attached data. The first byte picks the form: the
// decoded archive itself, or "ZRW" and a zstd frame. Every accepted name must stay below the target
// folder, and a read never hands out more than it was asked for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive.h"
#include "payload_stream.h"

namespace {

using namespace veskar::launcher;

class Bytes final : public ByteSource {
 public:
  Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  bool read(void *destination, std::size_t n) override {
    if (size_ - pos_ < n) return false;
    if (n) std::memcpy(destination, data_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

void walk(ByteSource &source) {
  ArchiveReader reader(source);
  std::vector<unsigned char> chunk(32768);
  std::uint64_t budget = std::uint64_t{64} << 20;  // frames of repeated blocks can decode to a lot
  for (;;) {
    EntryHeader header;
    auto next = reader.next(header);
    if (next != ArchiveReader::Next::entry) return;
    if (!entry_name_is_safe(header.name) || header.name.size() > ENTRY_NAME_LIMIT) std::abort();
    std::uint64_t remaining = header.size;
    while (remaining > 0) {
      if (budget == 0) return;
      std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>({remaining, std::uint64_t{chunk.size()}, budget}));
      if (!reader.read_data(std::span(chunk.data(), n))) return;
      remaining -= n;
      budget -= n;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    std::vector<unsigned char> payload(size + 2);
    std::memcpy(payload.data(), "ZRW", 3);
    std::memcpy(payload.data() + 3, data + 1, size - 1);
    PayloadStream stream(std::span(payload.data(), size + 2));
    if (stream.open() == PayloadOpen::ok) walk(stream);
  } else {
    Bytes source(data + 1, size - 1);
    walk(source);
  }
  return 0;
}
