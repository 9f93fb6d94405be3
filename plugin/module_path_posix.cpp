#include <dlfcn.h>

#include "module_path.h"

namespace veskar::plugin {

std::string capture_plugin_path() {
  // The loader knows which mapped object holds a given address: ask it about one of our functions.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&capture_plugin_path), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return info.dli_fname;
}

bool hold_plugin_module() {
  return true;
}
void release_plugin_module() {}

}  // namespace veskar::plugin
