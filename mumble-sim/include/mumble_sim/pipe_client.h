// mumble-sim's view of the plugin's two pipes: the one client of veskar/pipe_client.h, and the snapshot
// frame read through it. The helpers below run on the caller's thread and hold no state.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "veskar/pipe_client.h"
#include "veskar/wire.h"

namespace mumble_sim {

using veskar::PipeClient;
using veskar::ReadStatus;
using PipeName = veskar::wire::Pipe;

// Reads one snapshot frame (a 4-byte little-endian length message, then the text message) and checks that
// the text has the announced length. nullopt on timeout, a lost client or a malformed frame, with the
// reason in *why.
std::optional<std::string> read_snapshot(PipeClient &client, std::chrono::milliseconds timeout,
                                         std::string *why = nullptr);

// True when a fresh client of the state pipe is served a snapshot within `timeout`; false when it finds
// the pipe busy, absent or silent: the way to tell that another client holds it.
bool state_pipe_serves_new_client(std::chrono::milliseconds timeout);

}  // namespace mumble_sim
