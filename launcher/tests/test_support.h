// Helpers shared by the launcher's in-process tests: a scratch folder, an in-memory archive source,
// an archive builder, and platform text from ASCII test literals. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "checksum.h"
#include "text.h"

namespace veskar::launcher::testing {

// ASCII with "\" separators as this platform's text.
inline Text P(std::string_view ascii) {
  Text out;
  for (char c : ascii) out.push_back(c == '\\' ? SEPARATOR : static_cast<Char>(c));
  return out;
}

// ASCII taken as it is (backslashes stay backslashes).
inline Text widen_raw(std::string_view ascii) {
  return Text(ascii.begin(), ascii.end());
}

// Serves the bytes in order from its own copy; pos_ never passes the end.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  bool read(void *destination, std::size_t n) override {
    // Subtracting avoids the overflow that pos_ + n could have. A short read copies nothing and
    // leaves the position as it was.
    if (bytes_.size() - pos_ < n) return false;
    if (n) std::memcpy(destination, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t pos_ = 0;
};

struct TestEntry {
  std::u16string name;
  std::string data;
};

// Writes each entry as its UTF-16 name with a zero unit, an 8-byte size, a 4-byte checksum and the
// data, numbers low byte first. Name a with data hi takes 2 + 2 + 8 + 4 + 2 = 18 bytes. The end
// marker is a zero unit where the next name would start, so an entry with an empty name would look
// like the end.
inline std::vector<unsigned char> make_archive(const std::vector<TestEntry> &entries,
                                               bool end_marker = true) {
  std::vector<unsigned char> out;
  auto le = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  for (auto &e : entries) {
    for (char16_t c : e.name) le(c, 2);
    le(0, 2);
    le(e.data.size(), 8);
    le(entry_checksum({reinterpret_cast<const unsigned char *>(e.data.data()), e.data.size()}), 4);
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  if (end_marker) le(0, 2);
  return out;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    // Two random numbers in the name keep test runs side by side out of each other's folder.
    path_ = std::filesystem::temp_directory_path() /
            ("veskar-launcher-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    // With the error code, a failed removal leaves files behind instead of throwing from the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path &path() const { return path_; }
  Text text() const {
#ifdef _WIN32
    return path_.wstring();
#else
    return path_.string();
#endif
  }

 private:
  std::filesystem::path path_;
};

}  // namespace veskar::launcher::testing
