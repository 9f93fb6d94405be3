// Path <-> UTF-8 conversions of the deployment seam; portable, so they live beside the logic.
#include <string>

#include "deploy/deploy_env.h"

namespace veskar::deploy {

fs::path path_from_utf8(std::string_view utf8) {
  std::u8string text(utf8.begin(), utf8.end());
  return fs::path(text);
}

std::string path_to_utf8(const fs::path &path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The generic format uses '/' on every platform; on Windows it also turns each '\' into '/'.
std::string forward_slash_path(const fs::path &path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace veskar::deploy
