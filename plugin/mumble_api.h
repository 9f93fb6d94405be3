// Our own declaration of the host interface that Mumble 1.5 offers a plugin (plugin API 1.2.0): the
// types, the 21 exports a plugin provides and the 38-entry function table the host hands over.
// Shared by the plugin (which implements the exports) and mumble-sim (which implements the table).
// Plain C layout; no state.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// extern "C" keeps the plain name in the export table; a mangled C++ name would not be found by
// the host's lookup.
#define MUMBLE_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
// Keeps the symbol visible to the loader even when the library is built with hidden visibility by
// default.
#define MUMBLE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using mumble_plugin_id_t = uint32_t;
using mumble_connection_t = int32_t;
using mumble_userid_t = uint32_t;
using mumble_channelid_t = int32_t;
using mumble_error_t = int32_t;
using mumble_transmission_mode_t = int32_t;

// Result codes of the table functions; 0 is success.
enum MumbleError : mumble_error_t {
  // Failures lie on both sides of 0, so a result is compared with MUMBLE_EC_OK; a test for less
  // than 0 would take 1 to 20 for success.
  MUMBLE_EC_INTERNAL_ERROR = -2,
  MUMBLE_EC_GENERIC_ERROR = -1,
  // The text and array helpers in host_calls.cpp take over host memory only with this code.
  MUMBLE_EC_OK = 0,
  // From here on the numbers name particular causes. They cross the binary boundary as plain
  // int32_t, so an entry must keep its number.
  MUMBLE_EC_POINTER_NOT_FOUND = 1,
  MUMBLE_EC_NO_ACTIVE_CONNECTION = 2,
  MUMBLE_EC_USER_NOT_FOUND = 3,
  MUMBLE_EC_CHANNEL_NOT_FOUND = 4,
  MUMBLE_EC_CONNECTION_NOT_FOUND = 5,
  MUMBLE_EC_UNKNOWN_TRANSMISSION_MODE = 6,
  MUMBLE_EC_AUDIO_NOT_AVAILABLE = 7,
  MUMBLE_EC_INVALID_SAMPLE = 8,
  MUMBLE_EC_INVALID_PLUGIN_ID = 9,
  MUMBLE_EC_INVALID_MUTE_TARGET = 10,
  MUMBLE_EC_CONNECTION_UNSYNCHRONIZED = 11,
  MUMBLE_EC_INVALID_API_VERSION = 12,
  MUMBLE_EC_UNSYNCHRONIZED_BLOB = 13,
  MUMBLE_EC_UNKNOWN_SETTINGS_KEY = 14,
  MUMBLE_EC_WRONG_SETTINGS_TYPE = 15,
  MUMBLE_EC_SETTING_WAS_REMOVED = 16,
  MUMBLE_EC_DATA_TOO_BIG = 17,
  MUMBLE_EC_DATA_ID_TOO_LONG = 18,
  MUMBLE_EC_API_REQUEST_TIMEOUT = 19,
  MUMBLE_EC_OPERATION_UNSUPPORTED_BY_SERVER = 20,
};

// The states exclude one another and are no bit flags: 3 is shouting, not talking plus whispering.
// The callback gets the value as plain int32_t through mumble_talking_state_t, so it can also
// carry a number that is not listed here.
enum MumbleTalkingState : int32_t {
  MUMBLE_TS_INVALID = -1,
  MUMBLE_TS_PASSIVE = 0,
  MUMBLE_TS_TALKING = 1,
  MUMBLE_TS_WHISPERING = 2,
  MUMBLE_TS_SHOUTING = 3,
  MUMBLE_TS_TALKING_MUTED = 4,
};
using mumble_talking_state_t = int32_t;

// Each feature is one bit, so several are joined with or: 1 | 2 = 3 announces both. The plugin's
// mumble_getFeatures returns 2.
enum MumblePluginFeature : uint32_t {
  MUMBLE_FEATURE_NONE = 0,
  MUMBLE_FEATURE_POSITIONAL = 1,
  MUMBLE_FEATURE_AUDIO = 2,
};

// Passed and returned by value, so field order and width belong to the calling convention; {1, 2,
// 0} reads as 1.2.0.
struct mumble_version_t {
  int32_t major;
  int32_t minor;
  int32_t patch;
};
static_assert(sizeof(mumble_version_t) == 12);

// A text handed to the host; size counts bytes without the terminator.
struct mumble_string_t {
  const char *data;
  size_t size;
  // True asks the host to hand data back through mumble_releaseResource; with false the text has
  // to stay valid by itself, as the static texts in exports.cpp do.
  bool needsReleasing;
};
// 8 bytes of pointer, 8 of size, 1 of flag and 7 of padding: this holds with 8-byte pointers, so a
// 32-bit build stops here.
static_assert(sizeof(mumble_string_t) == 24);

// The host's function table, API 1.2.x: 38 entries, each taking the caller's plugin id first.
struct MumbleAPI_v_1_2_x {
  // The way back for memory that the host allocated and returned through a pointer-to-pointer
  // argument, such as a name or a user list. The plugin must not use its own free or delete on it,
  // since host and plugin may have different heaps.
  mumble_error_t (*freeMemory)(mumble_plugin_id_t, const void *pointer);
  mumble_error_t (*getActiveServerConnection)(mumble_plugin_id_t, mumble_connection_t *connection);
  mumble_error_t (*isConnectionSynchronized)(mumble_plugin_id_t, mumble_connection_t, bool *synchronized);
  mumble_error_t (*getLocalUserID)(mumble_plugin_id_t, mumble_connection_t, mumble_userid_t *user);
  mumble_error_t (*getUserName)(mumble_plugin_id_t, mumble_connection_t, mumble_userid_t, const char **name);
  mumble_error_t (*getChannelName)(mumble_plugin_id_t, mumble_connection_t, mumble_channelid_t,
                                   const char **name);
  // count is the number of ids, not of bytes; take_array multiplies it by the size of an id before
  // copying.
  mumble_error_t (*getAllUsers)(mumble_plugin_id_t, mumble_connection_t, mumble_userid_t **users,
                                size_t *count);
  mumble_error_t (*getAllChannels)(mumble_plugin_id_t, mumble_connection_t, mumble_channelid_t **channels,
                                   size_t *count);
  mumble_error_t (*getChannelOfUser)(mumble_plugin_id_t, mumble_connection_t, mumble_userid_t,
                                     mumble_channelid_t *channel);
  mumble_error_t (*getUsersInChannel)(mumble_plugin_id_t, mumble_connection_t, mumble_channelid_t,
                                      mumble_userid_t **users, size_t *count);
  mumble_error_t (*getLocalUserTransmissionMode)(mumble_plugin_id_t, mumble_transmission_mode_t *mode);
  // About another user as this client hears him, hence the connection and user id;
  // isLocalUserMuted is about the client's own user and needs neither.
  mumble_error_t (*isUserLocallyMuted)(mumble_plugin_id_t, mumble_connection_t, mumble_userid_t, bool *muted);
  mumble_error_t (*isLocalUserMuted)(mumble_plugin_id_t, bool *muted);
  mumble_error_t (*isLocalUserDeafened)(mumble_plugin_id_t, bool *deafened);
  mumble_error_t (*getUserHash)(mumble_plugin_id_t, mumble_connection_t, mumble_userid_t, const char **hash);
  mumble_error_t (*getServerHash)(mumble_plugin_id_t, mumble_connection_t, const char **hash);
  mumble_error_t (*getUserComment)(mumble_plugin_id_t, mumble_connection_t, mumble_userid_t,
                                   const char **comment);
  mumble_error_t (*getChannelDescription)(mumble_plugin_id_t, mumble_connection_t, mumble_channelid_t,
                                          const char **description);
  mumble_error_t (*requestLocalUserTransmissionMode)(mumble_plugin_id_t, mumble_transmission_mode_t mode);
  mumble_error_t (*requestUserMove)(mumble_plugin_id_t, mumble_connection_t, mumble_userid_t,
                                    mumble_channelid_t, const char *password);
  // The spelling has no effect on the binary interface: entries are found by position, so only
  // order and signature must match the host's.
  mumble_error_t (*requestMicrophoneActivationOvewrite)(mumble_plugin_id_t, bool activate);
  // Silences a user for this client alone, whereas requestLocalUserMute mutes the local user
  // himself.
  mumble_error_t (*requestLocalMute)(mumble_plugin_id_t, mumble_connection_t, mumble_userid_t, bool muted);
  mumble_error_t (*requestLocalUserMute)(mumble_plugin_id_t, bool muted);
  mumble_error_t (*requestLocalUserDeaf)(mumble_plugin_id_t, bool deafened);
  mumble_error_t (*requestSetLocalUserComment)(mumble_plugin_id_t, mumble_connection_t, const char *comment);
  mumble_error_t (*findUserByName)(mumble_plugin_id_t, mumble_connection_t, const char *name,
                                   mumble_userid_t *user);
  mumble_error_t (*findChannelByName)(mumble_plugin_id_t, mumble_connection_t, const char *name,
                                      mumble_channelid_t *channel);
  // One entry per value type, because the host writes through the pointer as that type: the int
  // entry needs room for 8 bytes, the bool entry for one bool.
  mumble_error_t (*getMumbleSetting_bool)(mumble_plugin_id_t, int32_t key, bool *value);
  mumble_error_t (*getMumbleSetting_int)(mumble_plugin_id_t, int32_t key, int64_t *value);
  mumble_error_t (*getMumbleSetting_double)(mumble_plugin_id_t, int32_t key, double *value);
  mumble_error_t (*getMumbleSetting_string)(mumble_plugin_id_t, int32_t key, const char **value);
  mumble_error_t (*setMumbleSetting_bool)(mumble_plugin_id_t, int32_t key, bool value);
  mumble_error_t (*setMumbleSetting_int)(mumble_plugin_id_t, int32_t key, int64_t value);
  mumble_error_t (*setMumbleSetting_double)(mumble_plugin_id_t, int32_t key, double value);
  mumble_error_t (*setMumbleSetting_string)(mumble_plugin_id_t, int32_t key, const char *value);
  // users holds user_count ids and data holds length bytes. data may contain zero bytes, whereas
  // data_id comes without a length and ends at its terminator.
  mumble_error_t (*sendData)(mumble_plugin_id_t, mumble_connection_t, const mumble_userid_t *users,
                             size_t user_count, const uint8_t *data, size_t length, const char *data_id);
  mumble_error_t (*log)(mumble_plugin_id_t, const char *message);
  mumble_error_t (*playSample)(mumble_plugin_id_t, const char *path, float volume);
};
// register_api copies the size of this struct from the host's table, 304 bytes with 8-byte
// pointers; one entry too many would read past the table's end. The check catches an added or lost
// entry but not two swapped ones, which would make a call land in the wrong host function.
static_assert(sizeof(MumbleAPI_v_1_2_x) == 38 * sizeof(void *));

// The 21 exports, as the host looks them up by name.
extern "C" {
using mumble_init_fn = mumble_error_t (*)(mumble_plugin_id_t);
using mumble_shutdown_fn = void (*)();
using mumble_registerAPIFunctions_fn = void (*)(void *api_table);
using mumble_releaseResource_fn = void (*)(const void *pointer);
using mumble_setMumbleInfo_fn = void (*)(mumble_version_t mumble, mumble_version_t api,
                                         mumble_version_t minimum_expected_api);
using mumble_getName_fn = mumble_string_t (*)();
using mumble_getAuthor_fn = mumble_string_t (*)();
using mumble_getDescription_fn = mumble_string_t (*)();
using mumble_getAPIVersion_fn = mumble_version_t (*)();
using mumble_getPluginFunctionsVersion_fn = mumble_version_t (*)();
using mumble_getVersion_fn = mumble_version_t (*)();
using mumble_getFeatures_fn = uint32_t (*)();
using mumble_onServerConnected_fn = void (*)(mumble_connection_t);
using mumble_onServerSynchronized_fn = void (*)(mumble_connection_t);
using mumble_onServerDisconnected_fn = void (*)(mumble_connection_t);
using mumble_onChannelEntered_fn = void (*)(mumble_connection_t, mumble_userid_t, mumble_channelid_t previous,
                                            mumble_channelid_t next);
using mumble_onChannelExited_fn = void (*)(mumble_connection_t, mumble_userid_t, mumble_channelid_t);
using mumble_onUserRemoved_fn = void (*)(mumble_connection_t, mumble_userid_t);
using mumble_onLocalUserSessionIDChanged_fn = void (*)(mumble_connection_t, mumble_userid_t);
using mumble_onUserTalkingStateChanged_fn = void (*)(mumble_connection_t, mumble_userid_t,
                                                     mumble_talking_state_t);
using mumble_onAudioSourceFetched_fn = bool (*)(float *pcm, uint32_t sample_count, uint16_t channel_count,
                                                uint32_t sample_rate, bool is_speech, mumble_userid_t user);
}

// The export names in the order the host's loader checks them.
inline constexpr const char *MUMBLE_PLUGIN_EXPORTS[] = {
    "mumble_init",
    "mumble_shutdown",
    "mumble_registerAPIFunctions",
    "mumble_releaseResource",
    "mumble_setMumbleInfo",
    "mumble_getName",
    "mumble_getAuthor",
    "mumble_getDescription",
    "mumble_getAPIVersion",
    "mumble_getPluginFunctionsVersion",
    "mumble_getVersion",
    "mumble_getFeatures",
    "mumble_onServerConnected",
    "mumble_onServerSynchronized",
    "mumble_onServerDisconnected",
    "mumble_onChannelEntered",
    "mumble_onChannelExited",
    "mumble_onUserRemoved",
    "mumble_onLocalUserSessionIDChanged",
    "mumble_onUserTalkingStateChanged",
    "mumble_onAudioSourceFetched",
};
// Catches a name added or dropped, not a misspelt or misplaced one. An export has to agree in
// three places: here, in its _fn type and in exports.cpp.
static_assert(sizeof(MUMBLE_PLUGIN_EXPORTS) / sizeof(MUMBLE_PLUGIN_EXPORTS[0]) == 21);
