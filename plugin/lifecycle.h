// Registration, start-up and stop of the plugin, and the process-wide PluginState with the stop signal
// the workers wait on. Called from the exports on Mumble's main thread; start-up and stop are the only
// writers of the worker handles, and Mumble never runs them concurrently.
#pragma once

#include "mumble_api.h"
#include "pipe_server.h"
#include "plugin_state.h"

namespace veskar::plugin {

// The one record of the session for this process, created when the library loads.
PluginState &plugin_state();
StopSignal &worker_stop_signal();

// Copies Mumble's (temporary) 38-entry table and arms the late-synchronisation rule.
void register_api(PluginState &st, const void *table);

// Stores the id, captures the library path, empties the session record (a start after a stop must not
// show what the plugin saw before it) with the late synchronisation armed, and starts both workers.
// A worker that cannot be started makes it return MUMBLE_EC_GENERIC_ERROR with no thread left running.
mumble_error_t start_plugin(PluginState &st, StopSignal &stop, mumble_plugin_id_t id);

// Clears `running`, releases and joins the state worker, then the command worker. Ends within about a
// second whatever a connected client does. Clears no server state.
void stop_plugin(PluginState &st, StopSignal &stop);

}  // namespace veskar::plugin
