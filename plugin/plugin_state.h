// PluginState: the plugin's one record of the session (users, channels, talking and mute sets, gains and
// the scalars that tie them to a connection). Written by Mumble's callback threads and both workers.
// state_mutex guards every container but user_gain plus connection/connected/local_session; gain_mutex
// guards user_gain alone; the two are never held together and neither is held while calling Mumble.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "mumble_api.h"
#include "veskar/thread_annotations.h"

namespace veskar::plugin {

// The annotated lock lives in common/; the plugin's code names it as its own.
using veskar::Mutex;
using veskar::MutexLock;

// Ids as the plugin keeps them: 32-bit and ordered as unsigned numbers. Channel ids arrive signed from
// Mumble and are stored by their bit pattern, so an id with the top bit set sorts after the others.
using UserId = uint32_t;
using ChannelId = uint32_t;

struct PluginState {
  PluginState() = default;
  PluginState(const PluginState &) = delete;
  PluginState &operator=(const PluginState &) = delete;

  std::map<UserId, ChannelId> user_channel GUARDED_BY(state_mutex);
  std::map<UserId, std::string> user_name GUARDED_BY(state_mutex);
  std::map<ChannelId, std::string> channel_name GUARDED_BY(state_mutex);
  std::set<UserId> talking GUARDED_BY(state_mutex);
  std::set<UserId> whispering GUARDED_BY(state_mutex);
  std::set<UserId> shouting GUARDED_BY(state_mutex);
  std::set<UserId> self_muted GUARDED_BY(state_mutex);
  std::set<UserId> self_deafened GUARDED_BY(state_mutex);
  std::map<UserId, std::string> user_hash GUARDED_BY(state_mutex);
  std::set<UserId> locally_muted GUARDED_BY(state_mutex);
  std::map<UserId, float> user_gain GUARDED_BY(gain_mutex);

  // Written by start-up before the workers exist, read without a lock afterwards.
  std::string plugin_path;

  // Touched only by start-up and stop, which Mumble serialises on its main thread.
  std::thread state_thread;
  std::thread command_thread;

  // Written before any reader needs them. The two scalars are atomic so that a worker started before
  // registration sees the table only once it is complete (release/acquire on api_ready).
  std::atomic<uint32_t> plugin_id{0};
  MumbleAPI_v_1_2_x api{};
  std::atomic<bool> api_ready{false};

  Mutex state_mutex;
  mumble_connection_t connection GUARDED_BY(state_mutex) = 0;
  bool connected GUARDED_BY(state_mutex) = false;
  UserId local_session GUARDED_BY(state_mutex) = 0;

  Mutex gain_mutex;

  std::atomic<bool> running{false};
  std::atomic<bool> late_sync_pending{false};
};

}  // namespace veskar::plugin
