/*
 * Picks the user's runtime folder: an absolute XDG_RUNTIME_DIR as it stands, otherwise a folder in
 * /tmp named after the uid and made on demand.
 */
#include "veskar/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace veskar {

std::optional<std::string> runtime_dir() {
  if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') return std::string(xdg);

  const uid_t uid = getuid();
  std::string dir = "/tmp/veskar-" + std::to_string(uid);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link under this name fails the directory test
  // below.
  if (lstat(dir.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return std::nullopt;
  return dir;
}

}  // namespace veskar
