/*
 * Carries out one start: prepares environment variables, expands the target folder's pattern to an
 * absolute path, unpacks the payload there and runs the archive's first entry as the child. The
 * payload passes through a PayloadStream and an ArchiveReader to the Extractor, which yields that
 * entry's path. A failure is reported where it occurs through a `fatal_` function, so each later
 * step counts on the earlier ones having succeeded.
 */
#include "launcher_main.h"

#include <cstdio>

#include "child.h"
#include "extract.h"
#include "path_expansion.h"
#include "payload_stream.h"
#include "report.h"

namespace veskar::launcher {
namespace {

// The target folder's literal part uses this platform's separator.
Text target_folder_spec() {
  Text pattern = TARGET_FOLDER_SPEC;
  for (Char &c : pattern) {
    if (c == '\\') c = SEPARATOR;
  }
  return pattern;
}

void unpack(LauncherEnv &env, std::span<const unsigned char> payload, const Text &target_folder,
            Text &child_program_path) {
  // The payload is the program's own linked data, a read-only view of its file.
  PayloadStream stream(payload, {.release_read_input = true});
  // The failing cases here and in the switch below have no break: they rely on the `fatal_`
  // functions not returning.
  switch (stream.open()) {
    case PayloadOpen::ok:
      break;
    case PayloadOpen::bad_header:
      fatal_message(MSG_NO_HEADER);
    case PayloadOpen::no_memory:
      fatal_message(MSG_NO_MEMORY);
  }
  ArchiveReader reader(stream);
  Extractor extractor(env, target_folder);
  ExtractResult result = extractor.run(reader);
  stream.close();
  switch (result.status) {
    case ExtractResult::Status::ok:
      break;
    case ExtractResult::Status::corrupt:
      fatal_message(MSG_BAD_DATA);
    case ExtractResult::Status::open_failed:
    case ExtractResult::Status::unsafe_target:
      fatal_open_failed(result.path);
    case ExtractResult::Status::write_failed:
      fatal_system_error(MSG_UNPACK, result.error);
    case ExtractResult::Status::home_failed:
      fatal_expand_failed(VESKAR_T("{HOME}"));
    case ExtractResult::Status::path_too_long:
      fatal_overflow();
  }
  child_program_path = extractor.child_program_path();
}

}  // namespace

int launcher_main(LauncherEnv &env, std::span<const unsigned char> payload, const Text &argv0) {
  restrict_library_search();
  env_unset(env, START_VAR);
  env_unset(env, TIME_US_VAR);
  env_unset(env, RANDOM_VAR);
  char pid[128];
  std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(env.process_id()));
  env_set(env, PARENT_VAR, widen_ascii(pid));

  const Text pattern = target_folder_spec();
  auto target = expand_path_spec(env, pattern);
  if (!target) fatal_expand_failed(pattern);
  auto full = env.full_path(*target);
  // The length is checked with its terminator, so an expanded folder that is too long ends the
  // start before anything is unpacked.
  if (!full || full->size() + 1 > PATH_CAPACITY) fatal_overflow();

  if (!register_console_control()) fatal_message(MSG_SIGNAL_HANDLER);

  Text child_program_path;
  unpack(env, payload, *full, child_program_path);

  auto own = env.program_path();
  if (!own) fatal_overflow();
  Text folder = *own;
  std::size_t cut = folder.rfind(SEPARATOR);
  // Drops the file name and the separator before it: C:\app\run.exe gives C:\app. A path without a
  // separator stays whole.
  if (cut != Text::npos) folder.resize(cut);
  env_set(env, DIRECTORY_VAR, folder);
  env_set(env, ORIGINAL_ARGV0_VAR, argv0);

  return run_child(child_program_path);
}

}  // namespace veskar::launcher
