// Mumble's place for the plugin: loads the library, drives its exports in Mumble's order and on
// Mumble's threads (main, connection, audio), and keeps the server model the table answers from.
// Driven from one controlling thread (a test or the program's scenario player); the server model is
// guarded by the Host, audio statistics by audio_mutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mumble_sim/event_loop.h"
#include "mumble_sim/host.h"
#include "mumble_sim/shared_library.h"
#include "plugin/mumble_api.h"
#include "veskar/thread_annotations.h"

namespace mumble_sim {

struct PluginExports {
#define VESKAR_EXPORT_MEMBER(name) name##_fn name = nullptr;
  VESKAR_EXPORT_MEMBER(mumble_init)
  VESKAR_EXPORT_MEMBER(mumble_shutdown)
  VESKAR_EXPORT_MEMBER(mumble_registerAPIFunctions)
  VESKAR_EXPORT_MEMBER(mumble_releaseResource)
  VESKAR_EXPORT_MEMBER(mumble_setMumbleInfo)
  VESKAR_EXPORT_MEMBER(mumble_getName)
  VESKAR_EXPORT_MEMBER(mumble_getAuthor)
  VESKAR_EXPORT_MEMBER(mumble_getDescription)
  VESKAR_EXPORT_MEMBER(mumble_getAPIVersion)
  VESKAR_EXPORT_MEMBER(mumble_getPluginFunctionsVersion)
  VESKAR_EXPORT_MEMBER(mumble_getVersion)
  VESKAR_EXPORT_MEMBER(mumble_getFeatures)
  VESKAR_EXPORT_MEMBER(mumble_onServerConnected)
  VESKAR_EXPORT_MEMBER(mumble_onServerSynchronized)
  VESKAR_EXPORT_MEMBER(mumble_onServerDisconnected)
  VESKAR_EXPORT_MEMBER(mumble_onChannelEntered)
  VESKAR_EXPORT_MEMBER(mumble_onChannelExited)
  VESKAR_EXPORT_MEMBER(mumble_onUserRemoved)
  VESKAR_EXPORT_MEMBER(mumble_onLocalUserSessionIDChanged)
  VESKAR_EXPORT_MEMBER(mumble_onUserTalkingStateChanged)
  VESKAR_EXPORT_MEMBER(mumble_onAudioSourceFetched)
#undef VESKAR_EXPORT_MEMBER
};

struct AudioStats {
  int callbacks = 0;
  int modified = 0;     // callbacks that returned true
  float last_peak = 0;  // largest magnitude in the last buffer that came back
  int faults = 0;       // out-of-range samples, or a buffer changed while the callback said it was not
};

class Sim {
 public:
  static constexpr mumble_plugin_id_t PLUGIN_ID = 0x5EED;

  // Null when the library does not load or lacks exports; *error then names each missing one.
  static std::unique_ptr<Sim> load(const std::string &plugin_path, std::string *error);
  ~Sim();  // shuts the plugin down if it is still running, then unloads it

  // Mumble's load order on the main thread: setMumbleInfo(1.5.915, 1.2.0, 1.0.0), getAPIVersion,
  // registerAPIFunctions with a temporary table (poisoned right after), init. Returns init's result.
  mumble_error_t init();
  // mumble_shutdown on the main thread; returns how long it took.
  std::chrono::milliseconds shutdown();
  bool running() const { return initialised_; }
  // Mumble's switch in Settings -> Plugins. Off: mumble_shutdown on the main thread, the library stays
  // loaded, and from then on the server model changes without a single event reaching the plugin. On:
  // the load order of init() again and nothing replayed (no channel-entered for those already there).
  std::chrono::milliseconds switch_off();
  mumble_error_t switch_on();
  // Unloads the library without mumble_shutdown, as when Mumble's process ends on a signal. Nothing of
  // the plugin may be called afterwards.
  void unload();

  const PluginExports &exports() const { return exports_; }
  // Runs fn on Mumble's main thread and waits: for events with hand-picked arguments.
  void on_main(const std::function<void()> &fn) { main_->run(fn); }
  Host &host() { return *host_; }

  // -- the server. Users are named by session id; ids grow and are never reused.
  void add_channel(mumble_channelid_t id, const std::string &name);
  // A user already on the server: no event (use before connect, or for a silent model change).
  mumble_userid_t add_user(const std::string &name, mumble_channelid_t channel, const std::string &hash = "");
  // The local user; created when missing, kept across restarts (with a new session id).
  mumble_userid_t set_local_user(const std::string &name, mumble_channelid_t channel,
                                 const std::string &hash = "");
  // Connects as a real client does: connected (connection thread), channel entered for the local user and
  // everyone present with previous -1, then synchronised (main thread).
  void connect();
  // Connected and synchronised without a single event: Mumble was on the server before the plugin came.
  void preconnect();
  void disconnect();
  // A server restart: disconnect, new session ids for everyone, connect again.
  void restart();
  // Forgets every channel and user, the local user included (no event): a fresh server for a replay.
  void clear_server();
  mumble_userid_t join(const std::string &name, mumble_channelid_t channel, const std::string &hash = "");
  void move(mumble_userid_t user, mumble_channelid_t channel);
  void leave(mumble_userid_t user);
  void talk(mumble_userid_t user, mumble_talking_state_t state);
  // The local client's own settings and mutes: Mumble tells the plugin nothing; it has to ask.
  void set_self_mute(bool muted);
  void set_self_deaf(bool deafened);
  void set_local_mute(mumble_userid_t user, bool muted);
  mumble_userid_t local_user();
  mumble_connection_t connection();
  std::optional<mumble_userid_t> find_user(const std::string &name);

  // -- audio. One buffer through mumble_onAudioSourceFetched on the audio thread; the result is what
  // the plugin returned, the buffer is changed in place.
  bool audio(std::vector<float> &pcm, uint16_t channels, bool speech, mumble_userid_t user);
  // A steady stream: 480 stereo samples at 48 kHz every 10 ms, a square wave of the given amplitude,
  // for the user, checked on the way back.
  void start_audio_stream(mumble_userid_t user, float amplitude);
  void stop_audio_stream();
  AudioStats audio_stats() const;

 private:
  Sim(std::unique_ptr<SharedLibrary> library, PluginExports exports);
  void enter_all_present(mumble_connection_t connection);
  // A new connection in the model, connected and synchronised or not yet; returns its id.
  mumble_connection_t open_connection(bool synchronized);

  std::unique_ptr<SharedLibrary> library_;
  PluginExports exports_;
  // Declared before the host, so the threads end before what they use goes away.
  std::unique_ptr<EventLoop> main_;
  std::unique_ptr<EventLoop> connection_thread_;
  std::unique_ptr<EventLoop> audio_thread_;
  std::unique_ptr<Host> host_;
  bool initialised_ = false;
  bool switched_off_ = false;  // no events while set
  bool abandoned_ = false;     // unloaded while running: the plugin's threads may still call the host
  mumble_connection_t next_connection_ = 1;
  mumble_userid_t next_session_ = 1;

  std::thread stream_;
  std::atomic<bool> streaming_{false};
  mutable veskar::Mutex audio_mutex_;
  AudioStats stats_ GUARDED_BY(audio_mutex_);
  std::vector<std::unique_ptr<MumbleAPI_v_1_2_x>> spent_tables_;  // kept so a stale pointer stays readable
};

}  // namespace mumble_sim
