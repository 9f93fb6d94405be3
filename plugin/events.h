// Bodies of Mumble's event callbacks: they keep PluginState in step with the server. Run on Mumble's
// threads (synchronisation also on the state worker). Each asks Mumble first with no lock held, then
// takes state_mutex (or gain_mutex, never both) for the update alone.
#pragma once

#include <cstdint>

#include "plugin_state.h"

namespace veskar::plugin {

// Who runs a synchronisation decides whether it may be cut short. On Mumble's own thread it runs to the
// end; on a worker every call into Mumble first looks at `running`, because while Mumble's main thread
// sits in mumble_shutdown each such call stalls for 800 ms and fails.
enum class Caller { mumble, worker };

void on_server_connected(PluginState &st, mumble_connection_t conn);
void synchronize(PluginState &st, mumble_connection_t conn, Caller caller = Caller::mumble);
void on_server_disconnected(PluginState &st);
void on_channel_entered(PluginState &st, mumble_connection_t conn, UserId user, ChannelId next);
void on_channel_exited(PluginState &st, UserId user);
void on_user_removed(PluginState &st, UserId user);
void on_local_session_changed(PluginState &st, UserId user);
void on_talking_state_changed(PluginState &st, mumble_connection_t conn, UserId user,
                              mumble_talking_state_t state);

// With state_mutex held. Forgets what a synchronisation asks Mumble again: where everyone is, the
// names and hashes, the self mute and deafen sets and who is locally muted.
void forget_server_facts(PluginState &st) REQUIRES(st.state_mutex);
// With state_mutex held. Forgets the whole session but the connection handle and the gains (which
// gain_mutex guards): the server facts, the talking sets, the local session and `connected`.
void forget_session(PluginState &st) REQUIRES(st.state_mutex);

// A plugin loaded into an already synchronised Mumble gets no synchronisation event: the first event
// that names a connection runs one, once per registration.
void check_late_sync(PluginState &st, mumble_connection_t conn);

// The received-audio path: scales a user's speech by his stored gain, clamped to [-1, 1]. Only tries
// gain_mutex, allocates nothing and calls nothing in Mumble. Returns true when the buffer was modified.
bool apply_received_gain(PluginState &st, float *pcm, uint32_t sample_count, uint16_t channel_count,
                         bool is_speech, UserId user);

}  // namespace veskar::plugin
