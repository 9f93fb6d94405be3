// A channel's shared music: the track playing (with its start on the hub's clock, or the position it
// is held at) and the queue after it, the rules of who may change what, and every change as a pure
// function of the state, so the storage applies one inside a transaction and the tests check the
// rules as a table. Plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/roles.h"

namespace veskar::hub {

inline constexpr std::size_t MUSIC_QUEUE_MAX = 200;
// A track that ended this long before the hub noticed is followed without a gap; later than that (the
// hub was down), the next one starts when noticed, from its beginning.
inline constexpr int64_t MUSIC_GAPLESS_MS = 5000;

struct MusicTrack {
  int64_t id = 0;  // 0 until stored
  std::string title;
  std::string artist;
  int64_t duration_ms = 0;
  int64_t added_by = 0;  // member id
  std::string added_by_name;
  std::string content_type;
  std::string file;  // the stored file's name in the media folder (its digest and extension)
  int64_t size = 0;
  friend bool operator==(const MusicTrack &, const MusicTrack &) = default;
};

struct ChannelMusic {
  int64_t channel_id = 0;  // 0 until stored
  std::string channel;
  int64_t revision = 0;
  std::optional<MusicTrack> now;
  int64_t started_at_ms = 0;            // while playing: hub time of position 0
  std::optional<int64_t> paused_at_ms;  // while paused: the position held
  std::vector<MusicTrack> queue;

  bool empty() const { return !now && queue.empty(); }
  // Where the playing track ends on the hub's clock; none while paused or idle.
  std::optional<int64_t> end_ms() const {
    if (!now || paused_at_ms) return std::nullopt;
    return started_at_ms + now->duration_ms;
  }
  friend bool operator==(const ChannelMusic &, const ChannelMusic &) = default;
};

enum class MusicAction { add, skip, remove, move, pause, resume, clear };

// Who asks: `in_channel` is whether one of the member's PCs reports the channel.
struct MusicActor {
  int64_t member_id = 0;
  Role role = Role::member;
  bool in_channel = false;
};

enum class MusicError { none, not_allowed, not_found, queue_full, not_playing, already };

// Whether `who` may do `action` to `track` (its adder counts; none for channel-wide actions).
// Officers do everything everywhere; a member acts in his own channel only, adds there, and skips,
// removes and moves only his own tracks; pause, resume and clear are the officers'.
bool music_may(MusicAction action, const MusicActor &who, const MusicTrack *track);

// The changes. Each checks music_may first and changes nothing unless it answers none.
MusicError music_add(ChannelMusic &m, MusicTrack track, const MusicActor &who, int64_t now_ms);
MusicError music_skip(ChannelMusic &m, int64_t track_id, const MusicActor &who, int64_t now_ms);
MusicError music_remove(ChannelMusic &m, int64_t track_id, const MusicActor &who, int64_t now_ms);
// Moves a queued track to index `to` of the queue. A member's track moves only among the places his
// own tracks hold (`to` must be one of them): the order of the others stays as it was.
MusicError music_move(ChannelMusic &m, int64_t track_id, std::size_t to, const MusicActor &who);
MusicError music_pause(ChannelMusic &m, const MusicActor &who, int64_t now_ms);
MusicError music_resume(ChannelMusic &m, const MusicActor &who, int64_t now_ms);
MusicError music_clear(ChannelMusic &m, const MusicActor &who);
// Moves on past tracks that have ended by `now_ms`; answers whether anything changed.
bool music_advance(ChannelMusic &m, int64_t now_ms);

// Every track of the state (playing and queued), for finding the ones a change dropped.
std::vector<int64_t> music_track_ids(const ChannelMusic &m);

// The `music` message's state (docs/hub-protocol.md): `base_url` is the hub's public URL, which the
// tracks' audio URLs start with. `channel` none: a player in no channel.
nlohmann::json music_to_json(const ChannelMusic &m, const std::string &base_url);
nlohmann::json music_track_json(const MusicTrack &t, const std::string &base_url);
std::string music_message(const nlohmann::json &state);
std::string music_idle_message();  // for a player in no channel
std::string clock_message(int64_t seq, int64_t hub_ms);

// The hub's clock: Unix milliseconds of the system clock.
int64_t hub_clock_ms();

}  // namespace veskar::hub
