/*
 * Runs one update round from manifest to verified installer, and checks that installer again
 * before it is handed over. check() accepts nothing from the manifest until its signature
 * verifies, downloads into a ".part" file and renames that only after size and hash match. ready_
 * outlives a failed round unless its own file had to be replaced. Network, hashing and file work
 * run without mutex_, which is held just for short reads and writes of state_ and ready_.
 */
#include "core/update/updater.h"

#include <system_error>
#include <utility>

#include "core/update/update_crypto.h"

namespace veskar::overlay::update {

namespace fs = std::filesystem;

namespace {
// A new state needs a row here, or state_name() returns "?" for it.
constexpr std::pair<UpdateState, const char *> STATE_NAMES[] = {
    {UpdateState::idle, "idle"},
    {UpdateState::checking, "checking"},
    {UpdateState::downloading, "downloading"},
    {UpdateState::verifying, "verifying"},
    {UpdateState::ready, "ready"},
    {UpdateState::refused, "refused"},
};
}  // namespace

const char *state_name(UpdateState s) {
  for (const auto &[state, name] : STATE_NAMES)
    if (state == s) return name;
  return "?";
}

Updater::Updater(UpdaterConfig config, UpdateTransport &transport, Log log)
    : config_(std::move(config)), transport_(transport), log_(std::move(log)) {}

UpdateState Updater::state() const {
  MutexLock lock(mutex_);
  return state_;
}

std::optional<ReadyUpdate> Updater::ready() const {
  MutexLock lock(mutex_);
  return ready_;
}

void Updater::set_state(UpdateState s) {
  MutexLock lock(mutex_);
  state_ = s;
}

// Logs before taking the mutex, so the log callback may itself call state() or ready().
UpdateState Updater::refuse(const std::string &why) {
  if (log_) log_("update refused: " + why);
  MutexLock lock(mutex_);
  // A verified installer already waiting stays offered: a failed later round takes nothing away.
  state_ = ready_ ? UpdateState::ready : UpdateState::refused;
  return state_;
}

bool Updater::matches(const fs::path &file, std::uint64_t size, const Digest &sha, std::string &why) {
  std::error_code ec;
  const auto have = fs::file_size(file, ec);
  if (ec) {
    why = "installer unreadable: " + ec.message();
    return false;
  }
  // The size is compared first because it is cheap: a file of the wrong length is never hashed.
  if (have != size) {
    why = "installer size " + std::to_string(have) + " differs from the manifest's " + std::to_string(size);
    return false;
  }
  std::string error;
  const auto digest = sha256_file(file, error);
  if (!digest) {
    why = "installer unreadable: " + error;
    return false;
  }
  if (*digest != sha) {
    why = "installer hash " + to_hex(*digest) + " differs from the manifest's " + to_hex(sha);
    return false;
  }
  return true;
}

// Only the installer on offer (and its partial download) is kept: an abandoned older one is dead weight.
void Updater::remove_strays(const std::string &keep, const std::string &also_keep) {
  std::error_code ec;
  // Only names ending in ".exe" or ".exe.part" are removed, so other files in the folder survive.
  // Each removal has its own error code, so a file that cannot be deleted does not end the loop.
  for (fs::directory_iterator it(config_.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == keep || name == keep + ".part" || name == also_keep) continue;
    if (!name.ends_with(".exe") && !name.ends_with(".exe.part")) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

UpdateState Updater::check() {
  // Only state_ changes here; ready() goes on offering an earlier installer while the new round
  // runs.
  set_state(UpdateState::checking);
  std::string body, error;
  if (!transport_.get_text(join_url(config_.source_url, "manifest.json"), MAX_MANIFEST_BYTES, body, error))
    return refuse("manifest not fetched: " + error);
  const auto m = parse_manifest(body, error);
  if (!m) return refuse(error);
  // Parsing proved only the form. This must come before the version, name or size is acted on,
  // since those decide what is fetched and which files are deleted.
  if (!verify_signature(config_.trusted_key, signed_text(*m), m->signature))
    return refuse("manifest signature does not verify with the release key");
  if (m->version <= config_.current)
    return refuse("version " + m->version.text() + " is not newer than the running " +
                  config_.current.text());
  {
    MutexLock lock(mutex_);
    // With 2.3.0 ready, an offer of 2.3.0 or 2.2.9 ends the round here without touching the disk;
    // 2.4.0 goes on.
    if (ready_ && m->version <= ready_->version) {
      state_ = UpdateState::ready;
      return state_;
    }
  }

  std::error_code ec;
  fs::create_directories(config_.folder, ec);
  if (ec) return refuse("no download folder " + config_.folder.string() + ": " + ec.message());
  // The installer already verified stays until its successor is: a failed round must not take it away.
  const std::optional<ReadyUpdate> previous = ready();
  remove_strays(m->installer, previous ? previous->installer.filename().string() : std::string());
  const fs::path final_file = config_.folder / m->installer;
  fs::path part = final_file;
  part += ".part";

  std::string why;
  // A matching installer left by an earlier run of the program is taken as it is, with no
  // download.
  if (!fs::exists(final_file, ec) || !matches(final_file, m->size, m->sha256, why)) {
    // A release that reuses the name of the installer still on offer replaces it only once verified.
    const bool holds_previous = previous && previous->installer == final_file;
    if (!holds_previous) fs::remove(final_file, ec);
    // What an earlier round left can only be continued if it is not already too long.
    if (fs::exists(part, ec) && fs::file_size(part, ec) > m->size) fs::remove(part, ec);
    set_state(UpdateState::downloading);
    if (!transport_.download(join_url(config_.source_url, m->installer), part, m->size, error))
      return refuse("download of " + m->installer + " failed: " + error);
    set_state(UpdateState::verifying);
    if (!matches(part, m->size, m->sha256, why)) {
      // Bad bytes must go, or the next round would continue the download on top of them.
      fs::remove(part, ec);
      return refuse(why);
    }
    {
      // The old file goes first: renaming over an existing file is not the same on every system.
      MutexLock lock(mutex_);
      // Withdrawn before the file is replaced, so ready() stops offering a path whose content is
      // about to change. If the rename then fails, refuse() finds nothing ready and ends in
      // refused.
      if (holds_previous) ready_.reset();
    }
    // The rename overwrites this call's error code, so only the rename's outcome decides; a
    // missing old file does no harm.
    fs::remove(final_file, ec);
    fs::rename(part, final_file, ec);
    if (ec) return refuse("installer not kept: " + ec.message());
  }

  if (previous && previous->installer != final_file) fs::remove(previous->installer, ec);
  if (log_) log_("update: Veskar " + m->version.text() + " is ready (" + m->installer + ")");
  MutexLock lock(mutex_);
  ready_ = ReadyUpdate{m->version, final_file, m->sha256, m->size};
  state_ = UpdateState::ready;
  return state_;
}

// Hashes a copy of the ready entry with the mutex free, so other threads can read the state
// meanwhile. On a mismatch it deletes the file, so a later round has to download it again.
bool Updater::confirm_ready(std::string &error) {
  std::optional<ReadyUpdate> r = ready();
  if (!r) {
    error = "no update is ready";
    return false;
  }
  if (matches(r->installer, r->size, r->sha256, error)) return true;
  if (log_) log_("update refused: " + error);
  std::error_code ec;
  fs::remove(r->installer, ec);
  MutexLock lock(mutex_);
  // Set by hand instead of through refuse(), which would report ready while ready_ still holds a
  // value.
  ready_.reset();
  state_ = UpdateState::refused;
  return false;
}

}  // namespace veskar::overlay::update
