// Unpacks the archive below the target folder, keeping every file whose content already has the
// entry's checksum, so that the folder serves as a cache between starts. Main thread only; owns the
// list of folders known to exist for the rest of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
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
    path_too_long,  // an entry path or folder would not fit PATH_CAPACITY
    unsafe_target,  // `path`, the target folder, is a link or not a folder of this user
  };
  Status status = Status::ok;
  Text path;
  long error = 0;
};

class Extractor {
 public:
  static constexpr std::size_t CHUNK_SIZE = 32768;
  static constexpr std::size_t KNOWN_DIRECTORY_LIMIT = 1024;

  Extractor(LauncherEnv &env, Text target_folder) : env_(env), target_folder_(std::move(target_folder)) {}

  // Walks the whole archive. The first entry's path becomes child_program_path(). On failure the
  // entries before the failing one are complete on disk; a written entry whose data does not have its
  // checksum is removed (corrupt), so no damaged file is ever left under an entry's name. Nothing is
  // written through a link: one where a folder or an entry goes is removed first.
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
  // Removes links on the way from the target folder to `path`; checks the target folder itself.
  std::optional<ExtractResult> clear_links(const Text &path);
  // Closes and removes an entry file that cannot be completed; the failure to report is `result`.
  ExtractResult discard(std::unique_ptr<OutputFile> &file, const Text &path, ExtractResult result);

  LauncherEnv &env_;
  Text target_folder_;
  Text child_program_path_;
  std::vector<Text> known_directories_;
  bool home_failed_ = false;
  bool target_checked_ = false;     // the target folder is a real folder of this user
  std::set<Text> checked_folders_;  // folders below it found to be real folders, not links
  std::vector<unsigned char> chunk_ = std::vector<unsigned char>(CHUNK_SIZE);
};

}  // namespace veskar::launcher
