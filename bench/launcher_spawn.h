// What the launcher benchmark needs from the system: run this program again with arguments, map a
// file read-only, and this process's peak resident memory. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veskar::bench {

// Runs this program with `args` and waits; its exit code.
int run_self(const std::vector<std::string> &args);

// A read-only view of a whole file, as linked data would be; empty on failure.
class MappedFile {
 public:
  explicit MappedFile(const std::string &path);
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  const unsigned char *data_ = nullptr;
  std::size_t size_ = 0;
  [[maybe_unused]] void *handle_ = nullptr;  // the mapping object where the system has one
};

std::uint64_t peak_resident_bytes();

}  // namespace veskar::bench
