#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report.h"

namespace veskar::launcher {

void fatal_message(const char *text) {
  std::puts(text);
  std::exit(2);
}

void fatal_system_error(const char *text, long code) {
  std::fprintf(stderr, "%s ([Error %ld] %s)\n", text, code, std::strerror(static_cast<int>(code)));
  std::exit(2);
}

void fatal_open_failed(const Text &path) {
  std::fprintf(stderr, "Error, failed to open '%s' for writing.\n", path.c_str());
  std::exit(2);
}

void fatal_expand_failed(const Text &pattern) {
  std::fprintf(stderr, "Error, couldn't runtime expand spec '%s'.\n", pattern.c_str());
  std::fflush(stderr);
  std::abort();
}

void fatal_overflow() {
  std::abort();
}

}  // namespace veskar::launcher
