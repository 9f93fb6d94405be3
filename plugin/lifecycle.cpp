#include "lifecycle.h"

#include <cstring>
#include <exception>
#include <thread>

#include "events.h"
#include "module_path.h"
#include "workers.h"

namespace veskar::plugin {

namespace {

// The state and its stop signal, as one object so that its destructor runs before either member is
// destroyed: an unload without mumble_shutdown first deals with the workers (see ~Runtime).
struct Runtime {
  PluginState state;
  StopSignal stop;

  ~Runtime() {
#ifdef _WIN32
    // Reached only at process exit: while workers run the module holds a reference on itself, so an
    // unload cannot get here, and at exit the system has already ended every other thread. Joining under
    // the loader lock would deadlock; the threads are gone, so their handles are let go.
    if (state.state_thread.joinable()) state.state_thread.detach();
    if (state.command_thread.joinable()) state.command_thread.detach();
#else
    // dlclose (or exit) without mumble_shutdown: the workers must end before the code they run goes.
    stop_plugin(state, stop);
#endif
  }
};

Runtime runtime;

// Mumble keeps a switched-off plugin loaded, sends it nothing while it is off and replays nothing when it
// is switched on again: whatever the record held at the stop may be long out of date. A start therefore
// begins from an empty session and looks for the server afresh, as after a load.
void begin_empty_session(PluginState &st) {
  {
    MutexLock lock(st.state_mutex);
    forget_session(st);
    st.connection = 0;
  }
  {
    MutexLock lock(st.gain_mutex);
    st.user_gain.clear();
  }
  st.late_sync_pending.exchange(true);
}

}  // namespace

PluginState &plugin_state() {
  return runtime.state;
}
StopSignal &worker_stop_signal() {
  return runtime.stop;
}

void register_api(PluginState &st, const void *table) {
  std::memcpy(&st.api, table, sizeof st.api);
  st.api_ready.store(true);
  st.late_sync_pending.exchange(true);
}

mumble_error_t start_plugin(PluginState &st, StopSignal &stop, mumble_plugin_id_t id) {
  st.plugin_id.store(id);
  // A start while workers still run (no stop in between) keeps the ones there are.
  if (st.state_thread.joinable() || st.command_thread.joinable()) return MUMBLE_EC_OK;
  if (std::string path = capture_plugin_path(); !path.empty()) st.plugin_path = std::move(path);
  begin_empty_session(st);

  if (!stop.prepare() || !hold_plugin_module()) return MUMBLE_EC_GENERIC_ERROR;
  stop.reset();
  st.running.exchange(true);
  try {
    st.state_thread = std::thread([&st, &stop] { serve_state_pipe(st, stop); });
    st.command_thread = std::thread([&st, &stop] { serve_command_pipe(st, stop); });
  } catch (const std::exception &) {
    // "thread constructor failed": leave nothing running and tell Mumble through the result.
    st.running.exchange(false);
    stop.set();
    if (st.state_thread.joinable()) st.state_thread.join();
    release_plugin_module();
    return MUMBLE_EC_GENERIC_ERROR;
  }
  return MUMBLE_EC_OK;
}

void stop_plugin(PluginState &st, StopSignal &stop) {
  st.running.exchange(false);
  const bool had_workers = st.state_thread.joinable() || st.command_thread.joinable();
  // Releases a state worker waiting for a client, the way a client would.
  if (st.state_thread.joinable()) open_pipe_once(PipeKind::state);
  // Ends every other wait: a silent or stalled client, a pause, the gap before a wait.
  stop.set();
  if (st.state_thread.joinable()) st.state_thread.join();
  if (st.command_thread.joinable()) open_pipe_once(PipeKind::command);
  if (st.command_thread.joinable()) st.command_thread.join();
  if (had_workers) release_plugin_module();
}

}  // namespace veskar::plugin
