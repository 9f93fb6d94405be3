// A process that takes the plugin's two pipe names before the plugin does, as an attacker of the same
// machine would: each pipe created with room for any number of instances, then waited on for ever.
#include <windows.h>

#include "veskar/unique_handle.h"
#include "veskar/wire.h"

int wmain() {
  using veskar::wire::Pipe;
  veskar::UniqueHandle state(CreateNamedPipeW(veskar::wire::windows_pipe_path_w(Pipe::state),
                                              PIPE_ACCESS_OUTBOUND,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                              PIPE_UNLIMITED_INSTANCES, 65536, 0, 50, nullptr));
  veskar::UniqueHandle command(CreateNamedPipeW(
      veskar::wire::windows_pipe_path_w(Pipe::command), PIPE_ACCESS_INBOUND,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0, 4096, 50, nullptr));
  if (!state || !command) return 1;
  Sleep(INFINITE);  // ended by the test
  return 0;
}
