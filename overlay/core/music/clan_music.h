// ClanMusic: the application's side of the channel's shared music. It keeps the MusicSession of the
// clan link's connection, made afresh each time the hub greets the link (with the device token the
// audio is fetched with, which a new link changes), fed with the hub's texts, the player's Mumble
// channel and his "radio_volume", and it sends the session's clock samples and skips back over the
// link's WebSocket. The player is the platform's, made by the factory the program hands in at the
// first connection: an unlinked PC never starts the media framework. A factory that fails leaves a
// silent player: the panel still shows the queue.
// Interface thread only; the player's calls return at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/music/music_player.h"
#include "core/music/music_session.h"

namespace veskar::overlay::music {

class ClanMusic {
 public:
  using PlayerFactory = std::function<std::unique_ptr<MusicPlayer>(std::string *error)>;
  using SendText = std::function<void(std::string text)>;
  using Log = std::function<void(const std::string &line)>;

  ClanMusic(PlayerFactory factory, SendText send, Log log, MusicSession::LocalClock now = steady_ms);
  ~ClanMusic();  // silence first: the player's thread may still be sounding

  // The hub greeted the link (bearer: the device token) or the connection ended (nothing).
  void connection(const std::optional<std::string> &bearer);
  // A message of the hub, as it came; the ones that are not the music's are ignored.
  void on_text(const std::string &text);
  void set_channel(std::optional<std::string> channel);
  void set_volume(int volume);  // "radio_volume", 0-100
  // Asks the hub to skip the channel's track; false when the member may not or nothing plays.
  bool skip();
  // A few times a second: clock samples and the player brought onto the shared timeline.
  void tick();

  MusicView view() const;
  // The player, once made; what is heard (its position) is the tests' and the benchmarks' concern.
  const MusicPlayer *player() const { return player_.get(); }

  static std::int64_t steady_ms();

 private:
  void start_session(const std::string &bearer);

  PlayerFactory factory_;
  SendText send_;
  Log log_;
  MusicSession::LocalClock now_;
  std::unique_ptr<MusicPlayer> player_;
  std::unique_ptr<MusicSession> session_;  // while connected; it holds a reference to player_
  std::optional<std::string> channel_;
  int volume_ = 50;
};

}  // namespace veskar::overlay::music
