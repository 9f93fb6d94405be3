// The 21 functions Mumble looks up by name. Each is a thin C entry that forwards to the plugin's code
// and lets no exception out: an exception crossing into Mumble would end Mumble.
#include <cstring>

#include "events.h"
#include "lifecycle.h"
#include "mumble_api.h"
#include "veskar/version.h"

using namespace veskar::plugin;

namespace {

constexpr char NAME[] = "Veskar [" VESKAR_VERSION_TEXT "]";
constexpr char AUTHOR[] = "Veskar";
constexpr char DESCRIPTION[] = "Sends voice activity and channel state to Veskar app.";

// Wraps a text that lives as long as the library. needsReleasing is false, so Mumble has nothing
// to hand back through mumble_releaseResource; a text built at run time could not go through here.
constexpr mumble_string_t static_text(const char *text, size_t size) {
  return {text, size, false};
}

// Runs the body of an export that has no result to report a failure with. An exception ends that
// one callback quietly, and whatever it changed before the throw stays changed.
template <class F>
void guarded(F &&f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

MUMBLE_PLUGIN_EXPORT mumble_error_t mumble_init(mumble_plugin_id_t id) {
  try {
    return start_plugin(plugin_state(), worker_stop_signal(), id);
  } catch (...) {
    // A throw gives the same result as a start that start_plugin reports as failed, so Mumble
    // learns of it either way.
    return MUMBLE_EC_GENERIC_ERROR;
  }
}

MUMBLE_PLUGIN_EXPORT void mumble_shutdown() {
  guarded([] { stop_plugin(plugin_state(), worker_stop_signal()); });
}

MUMBLE_PLUGIN_EXPORT void mumble_registerAPIFunctions(void *api_table) {
  guarded([&] {
    // register_api copies the table, so the pointer need not outlive this call. A null one leaves
    // api_ready as it was; until a table has come, host_ready holds back the calls into Mumble.
    if (api_table != nullptr) register_api(plugin_state(), api_table);
  });
}

// Empty because each text returned below is static and marked as not needing release.
MUMBLE_PLUGIN_EXPORT void mumble_releaseResource(const void *) {}

MUMBLE_PLUGIN_EXPORT void mumble_setMumbleInfo(mumble_version_t, mumble_version_t, mumble_version_t) {}

MUMBLE_PLUGIN_EXPORT mumble_string_t mumble_getName() {
  return static_text(NAME, sizeof NAME - 1);
}

MUMBLE_PLUGIN_EXPORT mumble_string_t mumble_getAuthor() {
  // sizeof counts the terminator and Mumble's size does not: the array has 7 bytes here and the
  // size is 6.
  return static_text(AUTHOR, sizeof AUTHOR - 1);
}

MUMBLE_PLUGIN_EXPORT mumble_string_t mumble_getDescription() {
  return static_text(DESCRIPTION, sizeof DESCRIPTION - 1);
}

MUMBLE_PLUGIN_EXPORT mumble_version_t mumble_getAPIVersion() {
  // Has to agree with MumbleAPI_v_1_2_x, because register_api copies the host's table byte for
  // byte into that layout.
  return {1, 2, 0};
}

MUMBLE_PLUGIN_EXPORT mumble_version_t mumble_getPluginFunctionsVersion() {
  return {1, 2, 0};
}

MUMBLE_PLUGIN_EXPORT mumble_version_t mumble_getVersion() {
  return {veskar::VERSION_MAJOR, veskar::VERSION_MINOR, veskar::VERSION_PATCH};
}

MUMBLE_PLUGIN_EXPORT uint32_t mumble_getFeatures() {
  return MUMBLE_FEATURE_AUDIO;
}

MUMBLE_PLUGIN_EXPORT void mumble_onServerConnected(mumble_connection_t connection) {
  guarded([&] { on_server_connected(plugin_state(), connection); });
}

MUMBLE_PLUGIN_EXPORT void mumble_onServerSynchronized(mumble_connection_t connection) {
  // Leaves the caller at Caller::mumble, so the synchronisation runs to its end here even when
  // `running` is clear.
  guarded([&] { synchronize(plugin_state(), connection); });
}

MUMBLE_PLUGIN_EXPORT void mumble_onServerDisconnected(mumble_connection_t) {
  guarded([] { on_server_disconnected(plugin_state()); });
}

MUMBLE_PLUGIN_EXPORT void mumble_onChannelEntered(mumble_connection_t connection, mumble_userid_t user,
                                                  mumble_channelid_t, mumble_channelid_t next) {
  guarded([&] { on_channel_entered(plugin_state(), connection, user, static_cast<ChannelId>(next)); });
}

MUMBLE_PLUGIN_EXPORT void mumble_onChannelExited(mumble_connection_t, mumble_userid_t user,
                                                 mumble_channelid_t) {
  guarded([&] { on_channel_exited(plugin_state(), user); });
}

MUMBLE_PLUGIN_EXPORT void mumble_onUserRemoved(mumble_connection_t, mumble_userid_t user) {
  guarded([&] { on_user_removed(plugin_state(), user); });
}

MUMBLE_PLUGIN_EXPORT void mumble_onLocalUserSessionIDChanged(mumble_connection_t, mumble_userid_t user) {
  guarded([&] { on_local_session_changed(plugin_state(), user); });
}

MUMBLE_PLUGIN_EXPORT void mumble_onUserTalkingStateChanged(mumble_connection_t connection,
                                                           mumble_userid_t user,
                                                           mumble_talking_state_t state) {
  guarded([&] { on_talking_state_changed(plugin_state(), connection, user, state); });
}

// No try/catch needed on the audio path: it neither allocates nor throws.
MUMBLE_PLUGIN_EXPORT bool mumble_onAudioSourceFetched(float *pcm, uint32_t sample_count,
                                                      uint16_t channel_count, uint32_t, bool is_speech,
                                                      mumble_userid_t user) {
  // The sample rate is dropped because scaling a sample does not depend on it.
  return apply_received_gain(plugin_state(), pcm, sample_count, channel_count, is_speech, user);
}
