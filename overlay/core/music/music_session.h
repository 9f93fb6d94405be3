// The overlay's side of the channel's shared music: it reads the hub's `hello`, `music` and `clock`
// messages (docs/hub-protocol.md), keeps the estimate of the hub's clock with its own `clock` samples,
// and drives the player so that it plays the channel's track at the shared position: loaded where the
// others are, moved back by a seek when it drifts past DRIFT_LIMIT_MS, paused, skipped and stopped as
// the hub says, and silent while the player's own Mumble channel is not the one the state is for.
// One thread owns it (the link's or the interface's); the player's calls return at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/music/hub_clock.h"
#include "core/music/music_player.h"
#include "core/music/track_sync.h"

namespace veskar::overlay::music {

using Json = nlohmann::ordered_json;

struct MusicTrack {
  std::int64_t id = 0;
  std::string title, artist, added_by, url;
  std::int64_t duration_ms = 0;
  friend bool operator==(const MusicTrack &, const MusicTrack &) = default;
};

// What the panel shows of the session.
struct MusicView {
  std::optional<std::string> channel;  // the channel the hub's state is for
  std::optional<MusicTrack> now;       // nothing while no track plays here (or the clock is not known)
  std::int64_t position_ms = 0;        // the shared position of `now`
  bool paused = false;
  std::vector<MusicTrack> next;
  bool can_skip = false;
  friend bool operator==(const MusicView &, const MusicView &) = default;
};

class MusicSession {
 public:
  using LocalClock = std::function<std::int64_t()>;  // a steady clock, in milliseconds
  using Send = std::function<void(const Json &message)>;

  // The first clock samples come quickly after the connection; then one every CLOCK_EVERY_MS.
  static constexpr int CLOCK_FIRST_SAMPLES = 5;
  static constexpr std::int64_t CLOCK_FIRST_MS = 200, CLOCK_EVERY_MS = 5000;

  MusicSession(MusicPlayer &player, std::string bearer, Send send, LocalClock now);

  // A message from the hub; the ones that are not the music's are ignored.
  void on_message(const Json &message);
  // The connection came up (again): the clock samples start over quickly. Down: nothing plays.
  void connected(bool up);
  // The player's own channel in Mumble; nothing when Mumble is on no server.
  void set_channel(std::optional<std::string> channel);
  void set_volume(int volume);  // "radio_volume", 0-100
  // Asks the hub to skip the channel's track; false when the member may not (nothing is sent).
  bool skip();
  // Call a few times a second: sends the clock samples due and brings the player onto the timeline.
  void tick();

  MusicView view() const;
  const HubClock &clock() const { return clock_; }

 private:
  void follow();
  std::optional<NowPlaying> timeline() const;

  MusicPlayer &player_;
  std::string bearer_;
  Send send_;
  LocalClock now_;
  HubClock clock_;
  bool up_ = false;
  std::string member_, role_;
  std::optional<std::string> state_channel_, own_channel_;
  std::optional<MusicTrack> now_track_;
  std::optional<std::int64_t> started_at_ms_, paused_at_ms_;
  std::vector<MusicTrack> queue_;
  // Clock samples: the sequence number of the next one, when each in flight left, when the next is due.
  std::int64_t seq_ = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> in_flight_;
  int samples_sent_ = 0;
  std::int64_t next_sample_ms_ = 0;
  // What the player was told.
  PlayerState player_state_;
  std::string failed_track_;  // a track the player could not play: not loaded again until a new state
};

}  // namespace veskar::overlay::music
