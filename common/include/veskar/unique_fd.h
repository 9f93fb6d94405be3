// Owner of one POSIX file descriptor (a socket, a file, a pipe end): closes it exactly once, when the
// owner goes out of scope or is reset. Not shared between threads; move it to hand it over.
#pragma once

#ifndef _WIN32
#include <unistd.h>

#include "veskar/unique_resource.h"

namespace veskar {

struct FdTraits {
  using Value = int;
  static constexpr int empty() noexcept { return -1; }
  static constexpr bool is_empty(int fd) noexcept { return fd < 0; }
  static void close(int fd) noexcept { ::close(fd); }
};
using UniqueFd = UniqueResource<FdTraits>;

}  // namespace veskar
#endif
