#include "command_parser.h"
#include "workers.h"

namespace veskar::plugin {

void serve_command_pipe(PluginState &st, const StopSignal &stop) {
  // Prepares the pipe's access rules once for every instance it offers.
  PipeServer pipe(PipeKind::command, stop);
  if (!st.running.load()) return;
  for (;;) {
    if (accept_client(st, pipe, PipeKind::command, stop)) {
      char message[COMMAND_BUFFER_SIZE];
      while (st.running.load()) {
        const long got = pipe.read_message(message, MAX_COMMAND_BYTES);
        if (got <= 0) break;
        // A stop that began while the read waited must not run the command: its call into Mumble
        // would wait out Mumble's limit while Mumble's main thread is joining this worker.
        if (!st.running.load()) break;
        handle_command_message(st, message, static_cast<size_t>(got));
      }
      pipe.close(true);
    }
    if (!st.running.load()) return;
  }
}

}  // namespace veskar::plugin
