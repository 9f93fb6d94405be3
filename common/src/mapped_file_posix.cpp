/*
 * Maps a whole file read-only; a failed step leaves data_ and size_ untouched.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "veskar/mapped_file.h"
#include "veskar/unique_fd.h"

namespace veskar {

MappedFile::MappedFile(const std::string &path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // mmap rejects a zero length, so an empty file stops here.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return;
  // The mapping outlives fd, which closes on return.
  void *view = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (view == MAP_FAILED) return;
  data_ = static_cast<const unsigned char *>(view);
  size_ = static_cast<std::size_t>(st.st_size);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<unsigned char *>(data_), size_);
}

}  // namespace veskar
