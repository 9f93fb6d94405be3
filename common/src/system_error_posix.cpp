// The system's failure codes as text on POSIX: errno values through strerror.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "veskar/system_error.h"

namespace veskar {

std::string system_error_text(std::uint32_t code) {
  return std::strerror(static_cast<int>(code));
}

std::string last_error_text() {
  return system_error_text(static_cast<std::uint32_t>(errno));
}

Error last_error() {
  const int code = errno;
  return Error{static_cast<std::uint32_t>(code), system_error_text(static_cast<std::uint32_t>(code))};
}

std::string hresult_text(const char *what, long hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr) & 0xffffffffUL);
  return std::string(what) + " failed: " + buf;
}

}  // namespace veskar
