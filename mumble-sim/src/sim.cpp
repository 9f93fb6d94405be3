/*
 * Loads a plugin and drives it the way Mumble would, calling its exports from separate threads for
 * main, connection and audio work. The methods that change the server first update the model kept
 * by the host, then make the callback, so a plugin that asks the host from inside a callback meets
 * the new state. load must come first and init before any callback. While the plugin is switched
 * off, the server methods go on changing the model but leave the callbacks out. The run calls are
 * relied on to finish before they return, because results come back through captured locals.
 */
#include "mumble_sim/sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mumble_sim {

namespace {

// Looks up one export and collects the names that are absent, giving for example "missing export:
// mumble_init, mumble_getName".
template <class Fn>
bool resolve(const SharedLibrary &library, const char *name, Fn &out, std::string &missing) {
  out = reinterpret_cast<Fn>(library.symbol(name));
  if (out) return true;
  missing += missing.empty() ? "missing export: " : ", ";
  missing += name;
  return false;
}

}  // namespace

std::unique_ptr<Sim> Sim::load(const std::string &plugin_path, std::string *error) {
  std::string reason;
  auto library = SharedLibrary::open(plugin_path, &reason);
  if (!library) {
    if (error) *error = "cannot load " + plugin_path + ": " + reason;
    return nullptr;
  }
  PluginExports e;
  std::string missing;
  bool ok = true;
// resolve stands before ok in the condition, so it is still called after an earlier failure and
// the error lists every absent export at once.
#define VESKAR_RESOLVE(name) ok = resolve(*library, #name, e.name, missing) && ok;
  VESKAR_RESOLVE(mumble_init)
  VESKAR_RESOLVE(mumble_shutdown)
  VESKAR_RESOLVE(mumble_registerAPIFunctions)
  VESKAR_RESOLVE(mumble_releaseResource)
  VESKAR_RESOLVE(mumble_setMumbleInfo)
  VESKAR_RESOLVE(mumble_getName)
  VESKAR_RESOLVE(mumble_getAuthor)
  VESKAR_RESOLVE(mumble_getDescription)
  VESKAR_RESOLVE(mumble_getAPIVersion)
  VESKAR_RESOLVE(mumble_getPluginFunctionsVersion)
  VESKAR_RESOLVE(mumble_getVersion)
  VESKAR_RESOLVE(mumble_getFeatures)
  VESKAR_RESOLVE(mumble_onServerConnected)
  VESKAR_RESOLVE(mumble_onServerSynchronized)
  VESKAR_RESOLVE(mumble_onServerDisconnected)
  VESKAR_RESOLVE(mumble_onChannelEntered)
  VESKAR_RESOLVE(mumble_onChannelExited)
  VESKAR_RESOLVE(mumble_onUserRemoved)
  VESKAR_RESOLVE(mumble_onLocalUserSessionIDChanged)
  VESKAR_RESOLVE(mumble_onUserTalkingStateChanged)
  VESKAR_RESOLVE(mumble_onAudioSourceFetched)
#undef VESKAR_RESOLVE
  if (!ok) {
    if (error) *error = missing;
    return nullptr;
  }
  return std::unique_ptr<Sim>(new Sim(std::move(library), e));
}

// host_ is built from main_ and audio_thread_, so both members have to be declared ahead of it.
Sim::Sim(std::unique_ptr<SharedLibrary> library, PluginExports exports)
    : library_(std::move(library)),
      exports_(exports),
      main_(std::make_unique<EventLoop>()),
      connection_thread_(std::make_unique<EventLoop>()),
      audio_thread_(std::make_unique<EventLoop>()),
      host_(std::make_unique<Host>(*main_, audio_thread_.get(), PLUGIN_ID)) {}

// The audio stream ends first because its thread calls through exports_ and audio_thread_.
// shutdown is made up for here only if init succeeded and nobody has shut the plugin down since.
Sim::~Sim() {
  stop_audio_stream();
  if (initialised_) shutdown();
  if (abandoned_) {
    // A plugin may keep its code loaded while its workers run, and those may still be calling the
    // table: like a Mumble whose process ends, keep the host and its threads for the rest of the process.
    static auto *remains = new std::vector<std::pair<std::unique_ptr<EventLoop>, std::unique_ptr<Host>>>;
    host_->detach();
    remains->emplace_back(std::move(main_), std::move(host_));
    audio_thread_.reset();
    connection_thread_.reset();
    return;
  }
  // The threads end before the host they call into, and the host before the library goes.
  audio_thread_.reset();
  connection_thread_.reset();
  main_.reset();
  host_.reset();
  library_.reset();
}

// Drops the library without calling mumble_shutdown. If the plugin was still initialised,
// abandoned_ tells the destructor to keep the host alive. Clearing initialised_ keeps the
// destructor from calling shutdown through the emptied exports_.
void Sim::unload() {
  stop_audio_stream();
  abandoned_ = abandoned_ || initialised_;
  library_.reset();
  exports_ = PluginExports{};
  initialised_ = false;
}

// Makes the start-up calls on the main thread in a fixed order: Mumble's versions, the API version
// check, the function table, then mumble_init.
mumble_error_t Sim::init() {
  mumble_error_t result = MUMBLE_EC_GENERIC_ERROR;
  main_->run([&] {
    exports_.mumble_setMumbleInfo({1, 5, 915}, {1, 2, 0}, {1, 0, 0});
    const mumble_version_t api = exports_.mumble_getAPIVersion();
    // A plugin for another API version is recorded as a fault, but the start goes on with the 1.2
    // table.
    if (api.major != 1 || api.minor != 2)
      host_->add_fault("plugin wants API " + std::to_string(api.major) + "." + std::to_string(api.minor) +
                       "." + std::to_string(api.patch));
    // Mumble hands over a temporary table; a plugin that keeps the pointer finds it poisoned.
    auto table = std::make_unique<MumbleAPI_v_1_2_x>(host_->table());
    exports_.mumble_registerAPIFunctions(table.get());
    *table = Host::poisoned_table();
    // Kept instead of freed, so a plugin that held on to the pointer reads the poisoned entries
    // and not released memory.
    spent_tables_.push_back(std::move(table));
    result = exports_.mumble_init(PLUGIN_ID);
  });
  initialised_ = result == MUMBLE_EC_OK;
  return result;
}

// The measured time covers any wait for the main thread as well as the plugin's own work.
std::chrono::milliseconds Sim::shutdown() {
  const auto start = std::chrono::steady_clock::now();
  main_->run([&] { exports_.mumble_shutdown(); });
  initialised_ = false;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The flag is set after shutdown and stops later callbacks, while users can still come and go in
// the model.
std::chrono::milliseconds Sim::switch_off() {
  const auto took = shutdown();
  switched_off_ = true;
  return took;
}

// Callbacks left out in the meantime are not replayed; the plugin starts again on whatever the
// model now holds.
mumble_error_t Sim::switch_on() {
  switched_off_ = false;
  return init();
}

void Sim::add_channel(mumble_channelid_t id, const std::string &name) {
  host_->with_model([&](ServerModel &m) { m.channels[id] = name; });
}

// Changes the model and tells the plugin nothing, which suits users who are there before connect;
// join adds the callback. The name is not checked for duplicates, and each call takes a new
// session id.
mumble_userid_t Sim::add_user(const std::string &name, mumble_channelid_t channel, const std::string &hash) {
  const mumble_userid_t id = next_session_++;
  host_->with_model([&](ServerModel &m) { m.users[id] = SimUser{name, hash, channel, false}; });
  return id;
}

mumble_userid_t Sim::set_local_user(const std::string &name, mumble_channelid_t channel,
                                    const std::string &hash) {
  mumble_userid_t id = 0;
  host_->with_model([&](ServerModel &m) { id = m.local_user; });
  // Zero means there is no local user yet. Otherwise the id is kept, so a second call replaces
  // name, channel and hash of the same session.
  if (id == 0) id = next_session_++;
  host_->with_model([&](ServerModel &m) {
    m.local_user = id;
    m.users[id] = SimUser{name, hash, channel, false};
  });
  return id;
}

mumble_userid_t Sim::local_user() {
  mumble_userid_t id = 0;
  host_->with_model([&](ServerModel &m) { id = m.local_user; });
  return id;
}

mumble_connection_t Sim::connection() {
  mumble_connection_t c = 0;
  host_->with_model([&](ServerModel &m) { c = m.connection; });
  return c;
}

// If several users share a name, the last one in the map, the one with the highest id, is
// returned.
std::optional<mumble_userid_t> Sim::find_user(const std::string &name) {
  std::optional<mumble_userid_t> found;
  host_->with_model([&](ServerModel &m) {
    for (const auto &[id, u] : m.users)
      if (u.name == name) found = id;
  });
  return found;
}

// Copies the list first and calls the plugin after with_model has returned, so no callback runs
// inside it. The -1 says that the user came from no earlier channel.
void Sim::enter_all_present(mumble_connection_t c) {
  std::vector<std::pair<mumble_userid_t, mumble_channelid_t>> present;
  host_->with_model([&](ServerModel &m) {
    // The local user first, then everyone else, as the server's user list arrives.
    if (auto it = m.users.find(m.local_user); it != m.users.end())
      present.emplace_back(it->first, it->second.channel);
    for (const auto &[id, u] : m.users)
      if (id != m.local_user) present.emplace_back(id, u.channel);
  });
  if (switched_off_) return;
  main_->run([&] {
    for (const auto &[user, channel] : present) exports_.mumble_onChannelEntered(c, user, -1, channel);
  });
}

mumble_connection_t Sim::open_connection(bool synchronized) {
  const mumble_connection_t c = next_connection_++;
  host_->with_model([&](ServerModel &m) {
    m.connected = true;
    m.synchronized = synchronized;
    m.connection = c;
  });
  return c;
}

// Follows the order of a real connection: connected on the connection thread, then one entry per
// user on the main thread, then synchronized. The model turns synchronized just before the last
// callback, so a plugin that asks during the entries still learns that it is not.
void Sim::connect() {
  const mumble_connection_t c = open_connection(false);
  if (!switched_off_) connection_thread_->run([&] { exports_.mumble_onServerConnected(c); });
  enter_all_present(c);
  host_->with_model([&](ServerModel &m) { m.synchronized = true; });
  if (!switched_off_) main_->run([&] { exports_.mumble_onServerSynchronized(c); });
}

// Puts the model in a connected and synchronized state without a single callback, as for a plugin
// that starts when the client is already on a server.
void Sim::preconnect() {
  open_connection(true);
}

// The connection number stays in the model; only the two flags are cleared. Users and channels
// stay as well, which restart builds on.
void Sim::disconnect() {
  mumble_connection_t c = 0;
  host_->with_model([&](ServerModel &m) {
    c = m.connection;
    m.connected = false;
    m.synchronized = false;
  });
  if (!switched_off_) connection_thread_->run([&] { exports_.mumble_onServerDisconnected(c); });
}

// Gives all users new session ids before connecting again: with next_session_ at 4, ids 1 to 3
// become 4 to 6. Ids fetched earlier are stale afterwards, so look users up by name again.
void Sim::restart() {
  disconnect();
  host_->with_model([&](ServerModel &m) {
    std::map<mumble_userid_t, SimUser> renumbered;
    mumble_userid_t local = 0;
    for (auto &[id, u] : m.users) {
      const mumble_userid_t fresh = next_session_++;
      if (id == m.local_user) local = fresh;
      renumbered[fresh] = std::move(u);
    }
    m.users = std::move(renumbered);
    m.local_user = local;
  });
  connect();
}

// Leaves the connection flags and the id counters alone, so disconnect first. Ids are not handed
// out again in the next round.
void Sim::clear_server() {
  host_->with_model([&](ServerModel &m) {
    m.users.clear();
    m.channels.clear();
    m.local_user = 0;
  });
}

mumble_userid_t Sim::join(const std::string &name, mumble_channelid_t channel, const std::string &hash) {
  const mumble_userid_t id = add_user(name, channel, hash);
  const mumble_connection_t c = connection();
  if (!switched_off_) main_->run([&] { exports_.mumble_onChannelEntered(c, id, -1, channel); });
  return id;
}

// For an unknown user the model stays as it is, but the callback is still made, with -1 as the
// previous channel.
void Sim::move(mumble_userid_t user, mumble_channelid_t channel) {
  mumble_channelid_t previous = -1;
  host_->with_model([&](ServerModel &m) {
    if (auto it = m.users.find(user); it != m.users.end()) {
      previous = it->second.channel;
      it->second.channel = channel;
    }
  });
  const mumble_connection_t c = connection();
  if (!switched_off_) main_->run([&] { exports_.mumble_onChannelEntered(c, user, previous, channel); });
}

// The channel is remembered before the user is erased because the exit callback needs it. By the
// time of both callbacks the user is gone from the model.
void Sim::leave(mumble_userid_t user) {
  mumble_channelid_t channel = 0;
  host_->with_model([&](ServerModel &m) {
    if (auto it = m.users.find(user); it != m.users.end()) {
      channel = it->second.channel;
      m.users.erase(it);
    }
  });
  const mumble_connection_t c = connection();
  if (switched_off_) return;
  main_->run([&] {
    exports_.mumble_onChannelExited(c, user, channel);
    exports_.mumble_onUserRemoved(c, user);
  });
}

// The talking state is not stored in the model; the plugin hears of it through this callback
// alone.
void Sim::talk(mumble_userid_t user, mumble_talking_state_t state) {
  const mumble_connection_t c = connection();
  if (!switched_off_) main_->run([&] { exports_.mumble_onUserTalkingStateChanged(c, user, state); });
}

// No callback goes with this change, nor with the deafen and local mute below: the plugin finds
// out when it next asks.
void Sim::set_self_mute(bool muted) {
  host_->with_model([&](ServerModel &m) { m.self_muted = muted; });
}

void Sim::set_self_deaf(bool deafened) {
  host_->with_model([&](ServerModel &m) { m.self_deafened = deafened; });
}

void Sim::set_local_mute(mumble_userid_t user, bool muted) {
  host_->with_model([&](ServerModel &m) {
    if (auto it = m.users.find(user); it != m.users.end()) it->second.locally_muted = muted;
  });
}

bool Sim::audio(std::vector<float> &pcm, uint16_t channels, bool speech, mumble_userid_t user) {
  bool result = false;
  // The plugin counts frames, not samples: 960 samples in 2 channels are 480 frames. Zero channels
  // give zero frames instead of a division by zero.
  const auto frames = static_cast<uint32_t>(channels ? pcm.size() / channels : 0);
  audio_thread_->run([&] {
    result = exports_.mumble_onAudioSourceFetched(pcm.data(), frames, channels, 48000, speech, user);
  });
  return result;
}

// Feeds the plugin a steady signal from its own thread until stopped, ending an earlier stream
// first. At 48000 Hz, 480 frames are 10 ms of sound, which matches the pace at the end of the
// loop.
void Sim::start_audio_stream(mumble_userid_t user, float amplitude) {
  stop_audio_stream();
  streaming_ = true;
  stream_ = std::thread([this, user, amplitude] {
    constexpr uint32_t FRAMES = 480;
    constexpr uint16_t CHANNELS = 2;
    std::vector<float> sent(FRAMES * CHANNELS), pcm(FRAMES * CHANNELS);
    // A square wave: the sign flips every 24 interleaved samples, that is 12 frames, so a full
    // period is 24 frames or 2000 Hz.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = (i / 24) % 2 ? amplitude : -amplitude;
    auto next = std::chrono::steady_clock::now();
    while (streaming_) {
      // Starts from the untouched signal each time, so changes the plugin made to one block do not
      // add up in the next.
      pcm = sent;
      bool modified = false;
      audio_thread_->run([&] {
        modified = exports_.mumble_onAudioSourceFetched(pcm.data(), FRAMES, CHANNELS, 48000, true, user);
      });
      float peak = 0;
      bool bad = false;
      for (size_t i = 0; i < pcm.size(); ++i) {
        peak = std::max(peak, std::fabs(pcm[i]));
        // Written as a negated range test so that NaN, which fails every comparison, counts as bad
        // too.
        if (!(pcm[i] >= -1.0f && pcm[i] <= 1.0f)) bad = true;
      }
      // A plugin that reports no change must have left the samples alone.
      if (!modified && pcm != sent) bad = true;
      {
        // Held for the counters only and not during the callback, so audio_stats does not wait for
        // a slow plugin.
        veskar::MutexLock lock(audio_mutex_);
        ++stats_.callbacks;
        stats_.modified += modified;
        stats_.last_peak = peak;
        stats_.faults += bad;
      }
      // Advances a fixed schedule rather than sleeping 10 ms from now, so time spent in the
      // callback does not slow the stream down.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });
}

// Can be called when no stream is running. The counters are kept, so they add up over several
// streams.
void Sim::stop_audio_stream() {
  streaming_ = false;
  if (stream_.joinable()) stream_.join();
}

AudioStats Sim::audio_stats() const {
  veskar::MutexLock lock(audio_mutex_);
  return stats_;
}

}  // namespace mumble_sim
