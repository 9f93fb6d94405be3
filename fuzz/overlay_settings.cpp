// The settings file's bytes through load_cfg (with the migrations and the keeping aside of a broken
// file) and back through save_cfg.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings.h"

using namespace veskar::overlay;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fs::path dir =
      fs::temp_directory_path() / ("veskar-fuzz-settings-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "config");
  {
    std::ofstream out(dir / "config" / "overlay_config.json", std::ios::binary);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  SettingsStore store(dir);
  Json cfg = store.load_cfg();
  if (!cfg.is_object() || cfg.size() < DEFAULTS().size()) __builtin_trap();
  if (!store.save_cfg(cfg)) __builtin_trap();
  if (store.load_cfg() != cfg) __builtin_trap();  // what was saved loads back as it was
  return 0;
}
