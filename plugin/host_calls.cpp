/*
 * Turns Mumble's C calls, which give a result code and write through pointers, into plain C++
 * values. A wrapper checks host_ready, passes the stored plugin id with out-variables preset to
 * null, 0 or false, and maps the outcome to a value, an empty text or nullopt. Texts and arrays go
 * through take_text and take_array, which copy the host's memory and give it back before the
 * caller sees the result. Nothing is cached and PluginState is only read, so a repeated question
 * goes to Mumble again.
 */
#include "host_calls.h"

#include <cstring>

namespace veskar::plugin {

namespace {

// The pointer counts only with a success code; otherwise it is neither read nor freed. The copy
// comes first because the text must not be touched after freeMemory.
std::string take_text(const PluginState &st, mumble_error_t rc, const char *text) {
  std::string copy;
  if (rc == MUMBLE_EC_OK && text != nullptr) {
    copy.assign(text, std::strlen(text));
    st.api.freeMemory(st.plugin_id.load(), text);
  }
  return copy;
}

// nullopt means no answer, while an empty vector means Mumble answered with no entries, so a
// caller can tell a failed call from an empty list. Id must have the size of the host's element:
// three 4-byte ids are copied as 12 bytes.
template <class Id>
std::optional<std::vector<Id>> take_array(const PluginState &st, mumble_error_t rc, const void *data,
                                          size_t count) {
  if (rc != MUMBLE_EC_OK || data == nullptr) return std::nullopt;
  std::vector<Id> ids(count);
  // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
  if (count != 0) std::memcpy(ids.data(), data, count * sizeof(Id));
  // Handed back also when it was empty: the array belongs to us either way.
  st.api.freeMemory(st.plugin_id.load(), data);
  return ids;
}

}  // namespace

bool host_ready(const PluginState &st) {
  // register_api sets api_ready after copying the table, so a thread that sees it true finds the
  // entries filled in. Id 0 is taken as no id yet.
  return st.api_ready.load() && st.plugin_id.load() != 0;
}

std::string host_user_name(const PluginState &st, mumble_connection_t conn, UserId user) {
  if (!host_ready(st)) return {};
  const char *text = nullptr;
  const mumble_error_t rc = st.api.getUserName(st.plugin_id.load(), conn, user, &text);
  return take_text(st, rc, text);
}

std::string host_channel_name(const PluginState &st, mumble_connection_t conn, ChannelId channel) {
  if (!host_ready(st)) return {};
  const char *text = nullptr;
  const mumble_error_t rc =
      st.api.getChannelName(st.plugin_id.load(), conn, static_cast<mumble_channelid_t>(channel), &text);
  return take_text(st, rc, text);
}

std::string fetch_user_hash(const PluginState &st, mumble_connection_t conn, UserId user) {
  if (!host_ready(st)) return {};
  const char *text = nullptr;
  const mumble_error_t rc = st.api.getUserHash(st.plugin_id.load(), conn, user, &text);
  return take_text(st, rc, text);
}

std::optional<std::vector<UserId>> host_all_users(const PluginState &st, mumble_connection_t conn) {
  if (!host_ready(st)) return std::nullopt;
  mumble_userid_t *users = nullptr;
  size_t count = 0;
  const mumble_error_t rc = st.api.getAllUsers(st.plugin_id.load(), conn, &users, &count);
  return take_array<UserId>(st, rc, users, count);
}

std::optional<std::vector<ChannelId>> host_all_channels(const PluginState &st, mumble_connection_t conn) {
  if (!host_ready(st)) return std::nullopt;
  mumble_channelid_t *channels = nullptr;
  size_t count = 0;
  const mumble_error_t rc = st.api.getAllChannels(st.plugin_id.load(), conn, &channels, &count);
  // take_array copies raw bytes, so a ChannelId of another width would split or merge ids.
  static_assert(sizeof(mumble_channelid_t) == sizeof(ChannelId));
  return take_array<ChannelId>(st, rc, channels, count);
}

ChannelId host_channel_of_user(const PluginState &st, mumble_connection_t conn, UserId user) {
  if (!host_ready(st)) return 0;
  // The result code is ignored, so this start value is what the caller gets when the call writes
  // nothing.
  mumble_channelid_t channel = 0;
  (void)st.api.getChannelOfUser(st.plugin_id.load(), conn, user, &channel);
  return static_cast<ChannelId>(channel);
}

bool host_local_user_muted(const PluginState &st) {
  if (!host_ready(st)) return false;
  bool muted = false;
  (void)st.api.isLocalUserMuted(st.plugin_id.load(), &muted);
  return muted;
}

bool host_local_user_deafened(const PluginState &st) {
  if (!host_ready(st)) return false;
  bool deafened = false;
  (void)st.api.isLocalUserDeafened(st.plugin_id.load(), &deafened);
  return deafened;
}

bool host_user_locally_muted(const PluginState &st, mumble_connection_t conn, UserId user) {
  if (!host_ready(st)) return false;
  bool muted = false;
  const mumble_error_t rc = st.api.isUserLocallyMuted(st.plugin_id.load(), conn, user, &muted);
  return rc == MUMBLE_EC_OK && muted;
}

bool host_connection_synchronized(const PluginState &st, mumble_connection_t conn) {
  if (!host_ready(st)) return false;
  bool synced = false;
  const mumble_error_t rc = st.api.isConnectionSynchronized(st.plugin_id.load(), conn, &synced);
  return rc == MUMBLE_EC_OK && synced;
}

std::optional<mumble_connection_t> host_active_connection(const PluginState &st) {
  if (!host_ready(st)) return std::nullopt;
  mumble_connection_t conn = 0;
  // Success alone decides: a handle of 0 is passed on, unlike the user id 0 in host_local_user_id.
  if (st.api.getActiveServerConnection(st.plugin_id.load(), &conn) != MUMBLE_EC_OK) return std::nullopt;
  return conn;
}

std::optional<UserId> host_local_user_id(const PluginState &st, mumble_connection_t conn) {
  if (!host_ready(st)) return std::nullopt;
  mumble_userid_t user = 0;
  if (st.api.getLocalUserID(st.plugin_id.load(), conn, &user) != MUMBLE_EC_OK || user == 0)
    return std::nullopt;
  return user;
}

void host_log(const PluginState &st, const std::string &message) {
  if (!host_ready(st) || !st.running.load()) return;
  st.api.log(st.plugin_id.load(), message.c_str());
}

bool host_request_local_mute(const PluginState &st, mumble_connection_t conn, UserId user, bool mute) {
  if (!host_ready(st)) return false;
  // Unlike host_log, this does not look at `running`.
  return st.api.requestLocalMute(st.plugin_id.load(), conn, user, mute) == MUMBLE_EC_OK;
}

}  // namespace veskar::plugin
