// A whole file mapped read-only, as the launcher's linked data is mapped from its program file.
// Test thread only.
#pragma once

#include <span>
#include <string>

namespace veskar::launcher::testing {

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

}  // namespace veskar::launcher::testing
