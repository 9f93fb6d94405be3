#include "extract.h"

#include <algorithm>
#include <memory>

#include "checksum.h"
#include "path_expansion.h"

namespace veskar::launcher {

using Status = ExtractResult::Status;

ExtractResult Extractor::run(ArchiveReader &reader) {
  bool first = true;
  for (;;) {
    EntryHeader header;
    switch (reader.next(header)) {
      case ArchiveReader::Next::end:
        return {};
      case ArchiveReader::Next::corrupt:
        return {Status::corrupt, {}, 0};
      case ArchiveReader::Next::entry:
        break;
    }
    ExtractResult result = extract_entry(reader, header, first);
    if (result.status != Status::ok) return result;
    first = false;
  }
}

ExtractResult Extractor::extract_entry(ArchiveReader &reader, const EntryHeader &header, bool first) {
  Text path = target_folder_;
  path.push_back(SEPARATOR);
  path += entry_name_to_path(header.name);
  if (path.size() + 1 > PATH_CAPACITY) return {Status::path_too_long, std::move(path), 0};
  if (first) child_program_path_ = path;
  if (auto refused = clear_links(path)) return std::move(*refused);

  std::unique_ptr<OutputFile> file;
  if (env_.file_checksum(path) != header.checksum) {
    // A folder that cannot be made shows up as the failing open just below.
    ensure_parent_directories(path);
    if (home_failed_) return {Status::home_failed, {}, 0};
    if (!target_checked_) {
      // The target folder did not exist before: it is the one just made, or one planted meanwhile.
      if (env_.path_kind(target_folder_) != PathKind::missing && !env_.folder_is_own(target_folder_)) {
        return {Status::unsafe_target, target_folder_, 0};
      }
      target_checked_ = env_.path_kind(target_folder_) == PathKind::folder;
    }
    file = env_.create_file(path, first);
    if (!file) return {Status::open_failed, std::move(path), 0};
  }
  // The data is read also for a kept file, so the stream stays in step with the next entry.
  std::uint64_t remaining = header.size;
  std::uint32_t crc = 0;
  while (remaining > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, CHUNK_SIZE));
    std::span<unsigned char> piece(chunk_.data(), n);
    if (!file) {
      // A kept file's data only has to be passed over; copying it out would be wasted work.
      if (!reader.skip_data(n)) return {Status::corrupt, {}, 0};
    } else {
      if (!reader.read_data(piece)) return discard(file, path, {Status::corrupt, {}, 0});
      // The frame carries no checksum of its own: the entry's is the one proof the bytes decoded right.
      crc = crc32_update(crc, piece);
      if (!file->write(piece)) return {Status::write_failed, std::move(path), env_.last_error()};
    }
    remaining -= n;
  }
  if (file && stored_checksum(crc) != header.checksum) return discard(file, path, {Status::corrupt, {}, 0});
  return {};
}

ExtractResult Extractor::discard(std::unique_ptr<OutputFile> &file, const Text &path, ExtractResult result) {
  file.reset();
  env_.remove_entry(path);
  return result;
}

std::optional<ExtractResult> Extractor::clear_links(const Text &path) {
  if (!target_checked_) {
    switch (env_.path_kind(target_folder_)) {
      case PathKind::missing:
        return std::nullopt;  // nothing below it exists; it is checked once made
      case PathKind::folder:
        if (!env_.folder_is_own(target_folder_))
          return ExtractResult{Status::unsafe_target, target_folder_, 0};
        target_checked_ = true;
        break;
      case PathKind::link:
      case PathKind::other:
        return ExtractResult{Status::unsafe_target, target_folder_, 0};
    }
  }
  // Each folder below the target folder, then the entry itself. A link is removed, so that the folder
  // is made and the file written anew in its place; what it pointed to is never touched.
  for (std::size_t start = target_folder_.size() + 1; start <= path.size();) {
    const std::size_t end = std::min(path.find(SEPARATOR, start), path.size());
    const Text part = path.substr(0, end);
    start = end + 1;
    const bool is_folder = end < path.size();
    if (is_folder && checked_folders_.count(part)) continue;
    const PathKind kind = env_.path_kind(part);
    if (kind == PathKind::missing) break;  // and so is everything below it
    if (kind == PathKind::link) {
      if (!env_.remove_entry(part)) return ExtractResult{Status::open_failed, path, 0};
      break;
    }
    if (is_folder && kind == PathKind::folder) checked_folders_.insert(part);
  }
  return std::nullopt;
}

bool Extractor::ensure_parent_directories(const Text &path) {
  std::size_t cut = path.rfind(SEPARATOR);
  if (cut == Text::npos || cut == 0) return true;
  Text folder = path.substr(0, cut);
  if (ensure_directory(folder)) return true;
  if (home_failed_) return false;
  ensure_parent_directories(folder);
  return ensure_directory(folder);
}

bool Extractor::ensure_directory(const Text &path) {
  if (known_directories_.empty()) {
    // The profile folder is never to be made, even when a path below it climbs that far.
    auto home = expand_path_spec(env_, VESKAR_T("{HOME}"));
    if (!home) {
      home_failed_ = true;
      return false;
    }
    known_directories_.push_back(std::move(*home));
  }
  if (std::find(known_directories_.begin(), known_directories_.end(), path) != known_directories_.end()) {
    return true;
  }
  if (path.size() == 2 && path[1] == ':') return true;
  MakeDirectory made = env_.make_directory(path);
  bool ok = made != MakeDirectory::failed;
  if (ok && known_directories_.size() < KNOWN_DIRECTORY_LIMIT) known_directories_.push_back(path);
  return ok;
}

}  // namespace veskar::launcher
