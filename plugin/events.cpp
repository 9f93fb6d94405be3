/*
 * Keeps PluginState in step with what Mumble reports about the connection, users, channels and
 * talking. Event handlers apply single changes, while synchronize() rebuilds the server's facts by
 * asking the host, either directly or through check_late_sync() when an earlier synchronisation is
 * still pending. Host calls are made with no lock held, and their answers are then stored under
 * state_mutex. Volume gains have their own gain_mutex, and the two mutexes are never held
 * together.
 */
#include "events.h"

#include <string>

#include "host_calls.h"

namespace veskar::plugin {

// The caller must hold state_mutex. The talking sets are left alone, so a refresh does not silence
// users who are speaking at that moment.
void forget_server_facts(PluginState &st) {
  st.user_channel.clear();
  st.user_name.clear();
  st.channel_name.clear();
  st.self_muted.clear();
  st.self_deafened.clear();
  st.user_hash.clear();
  st.locally_muted.clear();
}

// The caller must hold state_mutex. The connection value itself stays, so connected is the field
// that tells whether a session exists.
void forget_session(PluginState &st) {
  forget_server_facts(st);
  st.talking.clear();
  st.whispering.clear();
  st.shouting.clear();
  st.local_session = 0;
  st.connected = false;
}

void on_server_connected(PluginState &st, mumble_connection_t conn) {
  MutexLock lock(st.state_mutex);
  st.connection = conn;
  st.connected = true;
}

// Clears first and refills piece by piece, so readers can see a partly filled state meanwhile. A
// run for Mumble goes through to the end, while a worker's run checks for a stop before each
// further host call and may leave the refresh unfinished.
void synchronize(PluginState &st, mumble_connection_t conn, Caller caller) {
  if (!host_ready(st)) return;
  // A worker abandons the rest of the refresh as soon as a stop is under way.
  auto may_call = [&] { return caller == Caller::mumble || st.running.load(); };

  {
    MutexLock lock(st.state_mutex);
    st.connection = conn;
    st.connected = true;
    forget_server_facts(st);
  }

  if (!may_call()) return;
  if (auto local = host_local_user_id(st, conn)) {
    MutexLock lock(st.state_mutex);
    st.local_session = *local;
  }

  if (!may_call()) return;
  if (auto users = host_all_users(st, conn)) {
    for (UserId user : *users) {
      if (!may_call()) return;
      std::string name = host_user_name(st, conn, user);
      if (!may_call()) return;
      const ChannelId channel = host_channel_of_user(st, conn, user);
      if (!may_call()) return;
      std::string hash = fetch_user_hash(st, conn, user);
      // Taken only after this user's three host calls and released at the end of each round, so
      // other threads wait for a few map updates and not for Mumble.
      MutexLock lock(st.state_mutex);
      if (!name.empty()) st.user_name[user] = std::move(name);
      if (!hash.empty()) st.user_hash[user] = std::move(hash);
      // An entry that a channel-entered event made since the clearing is newer than this answer.
      if (channel != 0) st.user_channel.try_emplace(user, channel);
    }
  }

  if (!may_call()) return;
  const bool muted = host_local_user_muted(st);
  if (!may_call()) return;
  const bool deafened = host_local_user_deafened(st);
  {
    // local_session is read under the lock, so a session change that arrived during the host calls
    // is respected.
    MutexLock lock(st.state_mutex);
    if (muted) {
      st.self_muted.insert(st.local_session);
    } else {
      st.self_muted.erase(st.local_session);
    }
    if (deafened) {
      st.self_deafened.insert(st.local_session);
    } else {
      st.self_deafened.erase(st.local_session);
    }
  }

  if (!may_call()) return;
  if (auto channels = host_all_channels(st, conn)) {
    for (ChannelId channel : *channels) {
      if (!may_call()) return;
      std::string name = host_channel_name(st, conn, channel);
      // A channel without a name gets no entry, so an unanswered query cannot replace a name that
      // an event stored in the meantime.
      if (name.empty()) continue;
      MutexLock lock(st.state_mutex);
      st.channel_name[channel] = std::move(name);
    }
  }
}

void on_server_disconnected(PluginState &st) {
  {
    // The facts go before the gains. A volume command that stores a gain in between looks the user
    // up again afterwards, finds nothing and removes the gain; in the reverse order it could
    // survive.
    MutexLock lock(st.state_mutex);
    forget_session(st);
  }
  MutexLock lock(st.gain_mutex);
  st.user_gain.clear();
}

// The flag stays set until the host reports the connection as synchronised, so later events try
// again. Call it without state_mutex held, as synchronize() takes that lock and calls the host.
void check_late_sync(PluginState &st, mumble_connection_t conn) {
  if (!st.late_sync_pending.load() || !host_ready(st)) return;
  if (!host_connection_synchronized(st, conn)) return;
  st.late_sync_pending.exchange(false);
  synchronize(st, conn);
}

void on_channel_entered(PluginState &st, mumble_connection_t conn, UserId user, ChannelId next) {
  check_late_sync(st, conn);

  // Without a connection from the caller, the stored one is used for the host queries.
  mumble_connection_t in_use = conn;
  if (in_use == 0) {
    MutexLock lock(st.state_mutex);
    in_use = st.connection;
  }

  std::string name;
  std::string channel_name;
  if (host_ready(st)) {
    name = host_user_name(st, in_use, user);
    channel_name = host_channel_name(st, in_use, next);
  }

  bool has_hash = false;
  {
    MutexLock lock(st.state_mutex);
    has_hash = st.user_hash.count(user) != 0;
  }
  std::string hash;
  // The hash is fetched only when it is unknown, which spares a host call each time a known user
  // changes channel.
  if (!has_hash) hash = fetch_user_hash(st, in_use, user);

  MutexLock lock(st.state_mutex);
  // Fills in a missing connection but never replaces one that is already set.
  if (in_use != 0 && st.connection == 0) st.connection = in_use;
  st.user_channel[user] = next;
  // An empty answer never removes what was known before.
  if (!hash.empty()) st.user_hash[user] = std::move(hash);
  if (!name.empty()) st.user_name[user] = std::move(name);
  if (!channel_name.empty()) st.channel_name[next] = std::move(channel_name);
}

// The hash, local mute and gain are kept here, since leaving a channel need not mean leaving the
// server; on_user_removed() drops those.
void on_channel_exited(PluginState &st, UserId user) {
  MutexLock lock(st.state_mutex);
  st.user_channel.erase(user);
  st.talking.erase(user);
  st.whispering.erase(user);
  st.shouting.erase(user);
  st.user_name.erase(user);
}

// The hash is erased before the gain because a volume command checks after its update whether the
// user is still known. With the order reversed, it could still find the hash and leave a gain
// behind.
void on_user_removed(PluginState &st, UserId user) {
  {
    MutexLock lock(st.state_mutex);
    st.user_hash.erase(user);
    st.locally_muted.erase(user);
  }
  MutexLock lock(st.gain_mutex);
  st.user_gain.erase(user);
}

void on_local_session_changed(PluginState &st, UserId user) {
  MutexLock lock(st.state_mutex);
  st.local_session = user;
}

void on_talking_state_changed(PluginState &st, mumble_connection_t conn, UserId user,
                              mumble_talking_state_t state) {
  // Comes before the lock, because it may run a whole synchronisation.
  check_late_sync(st, conn);
  MutexLock lock(st.state_mutex);
  // Removing the user from all three sets first keeps him in at most one. A state not listed in
  // the switch leaves him in none, which means silent.
  st.talking.erase(user);
  st.whispering.erase(user);
  st.shouting.erase(user);
  switch (state) {
    case MUMBLE_TS_SHOUTING:
      st.shouting.insert(user);
      break;
    case MUMBLE_TS_WHISPERING:
      st.whispering.insert(user);
      break;
    case MUMBLE_TS_TALKING:
      st.talking.insert(user);
      break;
    default:
      break;
  }
}

}  // namespace veskar::plugin
