// Unpacks the archive below the target folder, keeping every file whose content already has the
// entry's checksum, so that the folder serves as a cache between starts. Main thread only; owns the
// list of folders known to exist for the rest of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive.h"
#include "launcher_env.h"
#include "text.h"

namespace veskar::launcher {

struct ExtractResult {
  enum class Status {
    ok,
    corrupt,        // the stream failed or an entry name is unusable
    open_failed,    // `path` could not be opened for writing
    write_failed,   // writing `path` failed with `error`
    home_failed,    // "{HOME}" could not be expanded for the folder list
    path_too_long,  // an entry path or folder would not fit kPathCapacity
  };
  Status status = Status::ok;
  Text path;
  long error = 0;
};

class Extractor {
 public:
  static constexpr std::size_t kChunkSize = 32768;
  static constexpr std::size_t kKnownDirectoryLimit = 1024;

  Extractor(LauncherEnv &env, Text target_folder) : env_(env), target_folder_(std::move(target_folder)) {}

  // Walks the whole archive. The first entry's path becomes child_program_path(). On failure the
  // entries before the failing one are complete on disk.
  ExtractResult run(ArchiveReader &reader);

  const Text &child_program_path() const { return child_program_path_; }

  // true when the folder is known to exist or could be made (one CreateDirectory, no climbing).
  bool ensure_directory(const Text &path);
  // true when the folder holding `path` exists; tries the nearest folder first and climbs only when
  // that fails, so missing folders are made from the top down.
  bool ensure_parent_directories(const Text &path);
  // Folders created or found so far, the profile folder first.
  const std::vector<Text> &known_directories() const { return known_directories_; }

 private:
  ExtractResult extract_entry(ArchiveReader &reader, const EntryHeader &header, bool first);

  LauncherEnv &env_;
  Text target_folder_;
  Text child_program_path_;
  std::vector<Text> known_directories_;
  bool home_failed_ = false;
  std::vector<unsigned char> chunk_ = std::vector<unsigned char>(kChunkSize);
};

}  // namespace veskar::launcher
