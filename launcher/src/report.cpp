/*
 * Ends the process after a failure, by exit code 2 or by abort().
 */
#include <cstdio>
#include <cstdlib>

#include "report.h"

namespace veskar::launcher {

void fatal_message(const char *text) {
  std::puts(text);
  std::exit(2);
}

void fatal_open_failed(const Text &path) {
  std::fprintf(stderr, "Error, failed to open '" VESKAR_TEXT_FORMAT "' for writing.\n", path.c_str());
  std::exit(2);
}

void fatal_expand_failed(const Text &pattern) {
  std::fprintf(stderr, "Error, couldn't runtime expand spec '" VESKAR_TEXT_FORMAT "'.\n", pattern.c_str());
  // Flushed by hand, because abort() need not write out stdio buffers as exit() does.
  std::fflush(stderr);
  std::abort();
}

void fatal_overflow() {
  std::abort();
}

}  // namespace veskar::launcher
