// Keeping this overlay's music on the channel's shared timeline. The hub says which track plays and when
// its start was on the hub's clock (or where it is paused); next_step() compares that with what the
// player does and says the one thing to do now. Pure functions of plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veskar::overlay::music {

// A player further off the shared position than this is moved there by a seek; closer, it plays on,
// since a seek is heard as a skip.
inline constexpr std::int64_t DRIFT_LIMIT_MS = 250;

// The channel's track as the hub describes it.
struct NowPlaying {
  std::string track_id;
  std::string url;                           // where this overlay fetches it
  std::int64_t started_at_hub_ms = 0;        // hub time at which position 0 played, while playing
  std::optional<std::int64_t> paused_at_ms;  // the position it is held at, while paused
  std::int64_t duration_ms = 0;              // 0: not known

  // The shared position at a hub time.
  std::int64_t position_at(std::int64_t hub_ms) const {
    return paused_at_ms ? *paused_at_ms : hub_ms - started_at_hub_ms;
  }
  friend bool operator==(const NowPlaying &, const NowPlaying &) = default;
};

// What the player does, as far as the session knows.
struct PlayerState {
  std::string track_id;                     // empty: nothing loaded
  bool playing = false;                     // false: paused (or nothing loaded)
  std::optional<std::int64_t> position_ms;  // the player's own position, when it reports one
};

enum class Action { none, load, seek, pause, resume, stop };

struct Step {
  Action action = Action::none;
  std::int64_t position_ms = 0;  // load, seek, pause, resume: where
  bool play = false;             // load: start playing (else held paused at position_ms)
  friend bool operator==(const Step &, const Step &) = default;
};

// The next thing to do. Nothing plays when the player is not in the channel, when the channel has no
// track, or past the track's end (the hub moves the queue on by itself).
Step next_step(const std::optional<NowPlaying> &now, bool in_channel, const PlayerState &player,
               std::int64_t hub_now_ms);

}  // namespace veskar::overlay::music
