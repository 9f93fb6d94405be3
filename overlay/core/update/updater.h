// The self-update state machine: checking -> downloading -> verifying -> ready, or refused with one log
// line naming why. check() runs a whole round on the caller's thread (the update thread); state() and
// ready() may be read from any thread (mutex_ guards the state). The installed program is never touched
// here: a ready update is a verified installer in `folder`, handed to the hand-over step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/manifest.h"
#include "core/update/transport.h"
#include "core/update/version.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay::update {

enum class UpdateState { idle, checking, downloading, verifying, ready, refused };
const char *state_name(UpdateState s);

struct UpdaterConfig {
  std::string source_url;        // the folder holding "manifest.json" and the installers
  Version current;               // the running program's version
  PublicKey trusted_key{};       // the release key's public half: built in, or a test's own
  std::filesystem::path folder;  // where installers are downloaded (created when missing)
};

struct ReadyUpdate {
  Version version;
  std::filesystem::path installer;
  Digest sha256{};
  std::uint64_t size = 0;
};

class Updater {
 public:
  using Log = std::function<void(std::string_view)>;
  Updater(UpdaterConfig config, UpdateTransport &transport, Log log);

  // One round: fetch and check the manifest, download what is missing of a newer installer, verify it.
  // Returns the state it ended in: idle (nothing newer), ready, or refused. Once ready, further rounds
  // keep the ready update unless the source now offers a newer one.
  UpdateState check();

  UpdateState state() const;
  std::optional<ReadyUpdate> ready() const;
  // For the program's quit (any thread): the round in progress ends soon, and so does every later one.
  // A download stops between two pieces and keeps what arrived, for the next start to continue.
  void cancel() { transport_.cancel(); }

  // Verifies the ready installer's size and hash once more, right before it is run, so a file changed
  // on the disk since it was checked is never started. False (and the ready update dropped) otherwise.
  bool confirm_ready(std::string &error);

 private:
  UpdateState refuse(const std::string &why);
  void set_state(UpdateState s);
  bool matches(const std::filesystem::path &file, std::uint64_t size, const Digest &sha, std::string &why);
  void remove_strays(const std::string &keep, const std::string &also_keep);

  const UpdaterConfig config_;
  UpdateTransport &transport_;
  Log log_;
  mutable Mutex mutex_;
  UpdateState state_ GUARDED_BY(mutex_) = UpdateState::idle;
  std::optional<ReadyUpdate> ready_ GUARDED_BY(mutex_);
};

}  // namespace veskar::overlay::update
