/*
 * Lifts the soft open-file limit to the hard one and reads it back, since setrlimit may be
 * refused.
 */
#include <sys/resource.h>

#include "core/system.h"

namespace veskar::hub {

long raise_open_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  return static_cast<long>(lim.rlim_cur);
}

}  // namespace veskar::hub
