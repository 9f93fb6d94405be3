// Every call the plugin makes into Mumble's function table. Each one is made only while the table is
// present and the plugin has its id; otherwise it answers "no information". Texts and arrays that
// Mumble hands over are copied at once and handed back through freeMemory exactly once.
// Any thread but the audio thread; the caller must hold none of the plugin's locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin_state.h"

namespace veskar::plugin {

// True while calls into Mumble are allowed: table copied and plugin id known.
bool host_ready(const PluginState &st);

// Texts: empty when the call failed, returned a null pointer or the table is missing.
std::string host_user_name(const PluginState &st, mumble_connection_t conn, UserId user);
std::string host_channel_name(const PluginState &st, mumble_connection_t conn, ChannelId channel);
// The user's certificate hash, or an empty text.
std::string fetch_user_hash(const PluginState &st, mumble_connection_t conn, UserId user);

// Arrays: nullopt when the call failed or gave a null array.
std::optional<std::vector<UserId>> host_all_users(const PluginState &st, mumble_connection_t conn);
std::optional<std::vector<ChannelId>> host_all_channels(const PluginState &st, mumble_connection_t conn);

// 0 when the call failed (its result is not looked at).
ChannelId host_channel_of_user(const PluginState &st, mumble_connection_t conn, UserId user);
// False when the call failed.
bool host_local_user_muted(const PluginState &st);
bool host_local_user_deafened(const PluginState &st);
// True only for a successful call that reports the user muted.
bool host_user_locally_muted(const PluginState &st, mumble_connection_t conn, UserId user);
// True only for a successful call that reports the connection synchronised.
bool host_connection_synchronized(const PluginState &st, mumble_connection_t conn);

std::optional<mumble_connection_t> host_active_connection(const PluginState &st);
// The local user's id; nullopt when the call failed or reported 0.
std::optional<UserId> host_local_user_id(const PluginState &st, mumble_connection_t conn);
// A line in Mumble's own log window: how the plugin, which keeps no log of its own, tells the user of
// something he must act on. Not made once `running` is clear, so a stop never waits for it.
void host_log(const PluginState &st, const std::string &message);
// True when Mumble did it.
bool host_request_local_mute(const PluginState &st, mumble_connection_t conn, UserId user, bool mute);

}  // namespace veskar::plugin
