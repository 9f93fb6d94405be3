/*
 * Formats an errno-style code with strerror() onto standard error, then exits with code 2.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report.h"

namespace veskar::launcher {

void fatal_system_error(const char *text, long code) {
  std::fprintf(stderr, "%s ([Error %ld] %s)\n", text, code, std::strerror(static_cast<int>(code)));
  std::exit(2);
}

}  // namespace veskar::launcher
