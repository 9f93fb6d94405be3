// The settings file "config/overlay_config.json" of the install folder: the 56 defaults, loading,
// atomic saving and the migrations from older versions. A SettingsStore holds only paths; two threads
// may save at once (each through its own temporary file), the last replace wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings_table.h"

namespace veskar::overlay {

// The 56 keys and their defaults, in the order the file is written (the table's rows that a new file
// holds).
const Json &DEFAULTS();

// Containers nested deeper than this make a settings file unreadable: the tree stays shallow enough
// for every recursive walk over it (writing, copying, comparing) to stay within the stack.
inline constexpr std::size_t MAX_DEPTH = 512;

// The settings file's text as a tree, in time linear in its size (tens of thousands of keys load at
// once); nullopt when it is not JSON or nests deeper than MAX_DEPTH.
std::optional<Json> parse_settings_text(std::string_view text);
// saved's members placed over base (both objects): base's keys keep their places, new ones follow.
Json merged_over(const Json &base, const Json &saved);

// Turns keys of older versions into the current look keys. Returns true when it changed cfg.
bool migrate_theme(Json &cfg);

class SettingsStore {
 public:
  // install_dir: the install folder; legacy_dir: the folder of the oldest versions
  // ("%LOCALAPPDATA%\Veskar"), or nullopt when there is none.
  explicit SettingsStore(std::filesystem::path install_dir,
                         std::optional<std::filesystem::path> legacy_dir = std::nullopt);

  const std::filesystem::path &config_dir() const { return config_dir_; }
  const std::filesystem::path &config_file() const { return config_file_; }

  // DEFAULTS with every saved key placed over it. A file that cannot be parsed (or holds no object)
  // is renamed aside to "overlay_config.json.bad-<time>" and the defaults are returned, so a later
  // save never overwrites what the user had. Creates the config folder.
  Json load_cfg() const;

  // Writes the whole object: ".overlay_config.<random>.tmp" beside the file, flushed, then swapped in
  // (5 attempts, 0.02 s apart). Returns false (temporary removed, old file intact) on failure and puts
  // the reason into *error.
  bool save_cfg(const Json &cfg, std::string *error = nullptr) const;

  // Takes over a settings file of an older version (install folder, then the legacy folder) when the
  // config file does not exist yet. The old file is copied, not moved, so an older version still
  // finds its own. Returns true when a file was taken over.
  bool migrate_config() const;

 private:
  std::filesystem::path install_dir_;
  std::optional<std::filesystem::path> legacy_dir_;
  std::filesystem::path config_dir_;
  std::filesystem::path config_file_;
};

}  // namespace veskar::overlay
