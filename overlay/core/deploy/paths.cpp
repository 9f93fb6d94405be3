// The path forms of the deployment seam; portable, so they live beside the logic.
#include <string>

#include "deploy/deploy_env.h"

namespace veskar::deploy {

// The generic format uses '/' on every platform; on Windows it also turns each '\' into '/'.
std::string forward_slash_path(const fs::path &path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace veskar::deploy
