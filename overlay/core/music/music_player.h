// Plays one track fetched over HTTP(S) from the clan service, through the system's media framework.
// Every call returns at once: opening, buffering and seeking happen on the player's own thread, and a
// call made meanwhile is applied after the ones before it. Calls come from one thread (the music
// session's); position() and state() may be read from any.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/music/track_sync.h"

namespace veskar::overlay::music {

class MusicPlayer {
 public:
  virtual ~MusicPlayer() = default;

  // Starts fetching `url` (sending "Authorization: Bearer <bearer>" when bearer is not empty) and, once
  // it can play, moves to position_ms and plays or holds there. A load replaces the previous track.
  virtual void load(const std::string &url, const std::string &bearer, std::int64_t position_ms,
                    bool play) = 0;
  virtual void resume(std::int64_t position_ms) = 0;  // plays on from position_ms
  virtual void pause() = 0;
  virtual void seek(std::int64_t position_ms) = 0;
  virtual void stop() = 0;  // silence, track dropped
  virtual void set_gain(double linear) = 0;

  // Where the sound being heard is in the track; nothing while loading, stopped or failed.
  virtual std::optional<std::int64_t> position_ms() const = 0;
  virtual bool playing() const = 0;
  // The last failure (a track that cannot be fetched or decoded), empty when there was none.
  virtual std::string error() const = 0;
};

// Makes `player` take `step` toward the shared timeline of `now` (the channel's track; there is one
// whenever the step loads) and keeps `state`, what the caller knows of the player, in line with it: the
// one place a step becomes player calls.
inline void apply_step(MusicPlayer &player, const Step &step, const std::optional<NowPlaying> &now,
                       const std::string &bearer, PlayerState &state) {
  switch (step.action) {
    case Action::none:
      break;
    case Action::load:
      player.load(now->url, bearer, step.position_ms, step.play);
      state = {now->track_id, false, std::nullopt};
      break;
    case Action::seek:
      player.seek(step.position_ms);
      break;
    case Action::pause:
      player.pause();
      state.playing = false;
      break;
    case Action::resume:
      player.resume(step.position_ms);
      break;
    case Action::stop:
      player.stop();
      state = {};
      break;
  }
}

// The platform's player; nothing (and the reason in *error) when the media framework cannot start.
std::unique_ptr<MusicPlayer> make_music_player(std::string *error);

}  // namespace veskar::overlay::music
