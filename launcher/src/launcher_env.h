// The launcher's one seam to the operating system: environment, special folders, clock, files and
// folders. Implemented once per platform (launcher_env_win32.cpp / launcher_env_posix.cpp); the main
// thread is the only caller. Tests of the portable logic may derive their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "text.h"

namespace veskar::launcher {

// An open file written by the extraction; closing it is the destructor's job.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // false when the system refuses the write; the error code is then `last_error()`.
  virtual bool write(std::span<const unsigned char> bytes) = 0;
};

enum class MakeDirectory { created, already_exists, failed };

// What a path names, a final link not followed. `other`: a file, or anything else that is no link.
enum class PathKind { missing, folder, link, other };

class LauncherEnv {
 public:
  virtual ~LauncherEnv() = default;

  // Environment. `name` is ASCII. get: nullopt when unset or empty (or too long to read).
  virtual std::optional<Text> env_get(std::string_view name) = 0;
  virtual void env_set(std::string_view name, const Text &value) = 0;
  virtual void env_unset(std::string_view name) = 0;

  // Folders as the system reports them, trailing separators included. nullopt: the system gave none.
  virtual std::optional<Text> temp_folder() = 0;
  virtual std::optional<Text> home_folder() = 0;
  virtual std::optional<Text> cache_folder() = 0;
  virtual std::optional<Text> program_path() = 0;
  // Absolute form of a path; nullopt when it cannot be formed or exceeds PATH_CAPACITY.
  virtual std::optional<Text> full_path(const Text &path) = 0;

  virtual std::uint32_t process_id() = 0;
  // 100-nanosecond intervals since 1601-01-01 UTC.
  virtual std::int64_t now_filetime() = 0;
  // The seed of the random text: process id, performance counter and a stack address mixed.
  virtual std::uint32_t random_seed() = 0;

  // Files. checksum: CRC-32 of the whole content (0 becomes 1), 0 when it cannot be read or is empty.
  virtual std::uint32_t file_checksum(const Text &path) = 0;
  virtual MakeDirectory make_directory(const Text &path) = 0;
  // nullptr when the file cannot be created or truncated for writing.
  // `executable`: the program entry, which POSIX must be able to run.
  virtual std::unique_ptr<OutputFile> create_file(const Text &path, bool executable) = 0;
  virtual long last_error() = 0;

  // Links: the unpack folder never writes through one (a link to a file or folder named alike).
  virtual PathKind path_kind(const Text &path) = 0;
  // Removes a file, or a link itself (whatever it points to stays). False when the system refused.
  virtual bool remove_entry(const Text &path) = 0;
  // True for a real folder (no link) owned by the user the launcher runs as.
  virtual bool folder_is_own(const Text &path) = 0;
};

// The real system; one instance for the process.
LauncherEnv &system_env();

}  // namespace veskar::launcher
