// The two worker threads' main functions and the state worker's per-pass work. Each runs on its own
// worker thread; they take state_mutex (the command worker also gain_mutex) only around updates and
// copies, and every sequence of calls into Mumble looks at `running` before each call.
#pragma once

#include "pipe_server.h"
#include "plugin_state.h"

namespace veskar::plugin {

// Serves the state pipe until `running` is clear: one snapshot at once for each new client, then one
// every 100 ms. `stop` cuts every wait and pause short.
void serve_state_pipe(PluginState &st, const StopSignal &stop);
// Every pass: the local user's own mute and deafen state.
void poll_self_state(PluginState &st);
// Every fifth pass: replaces locally_muted by what Mumble reports for the local user's channel.
void refresh_locally_muted(PluginState &st);
// Every fifth pass: finds a server that was synchronised before the plugin started.
void late_sync_probe(PluginState &st);

// One round of a worker's pipe: offers an instance and waits for a client; true once one is connected.
// Otherwise pauses (500 ms after a failed create(), 200 ms after a wait that found no client) and
// answers false. When another process has taken the pipe's name it says so once in Mumble's log, so
// that a plugin that cannot serve does not stay silent about it.
bool accept_client(const PluginState &st, PipeServer &pipe, PipeKind kind, const StopSignal &stop);

// Serves the command pipe until `running` is clear, one client and one message at a time.
void serve_command_pipe(PluginState &st, const StopSignal &stop);

}  // namespace veskar::plugin
