// A whole file mapped read-only, the way a program's own linked data is mapped from its file. Used by
// the tests and benchmarks that stand in such data; one owner thread.
#pragma once

#include <span>
#include <string>

namespace veskar {

class MappedFile {
 public:
  explicit MappedFile(const std::string &path);  // empty bytes() when the file cannot be mapped
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  const unsigned char *data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace veskar
