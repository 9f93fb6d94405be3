/*
 * Connects the clan link to a MusicSession, which decides what the player does. Each greeting with
 * a token builds a fresh session around one player that is made once and reused; the end of the
 * connection drops the session but keeps the player. Channel and volume are remembered here, so
 * values set while no session exists reach the next one.
 */
#include "core/music/clan_music.h"

#include <chrono>
#include <utility>

namespace veskar::overlay::music {
namespace {

// Stands in when the media framework cannot start: every track "fails" with the reason, so the session
// neither waits on it nor tries it again until the hub's next state.
class SilentPlayer : public MusicPlayer {
 public:
  explicit SilentPlayer(std::string why) : why_(std::move(why)) {}
  void load(const std::string &, const std::string &, std::int64_t, bool) override { loaded_ = true; }
  void resume(std::int64_t) override {}
  void pause() override {}
  void seek(std::int64_t) override {}
  void stop() override { loaded_ = false; }
  void set_gain(double) override {}
  std::optional<std::int64_t> position_ms() const override { return std::nullopt; }
  bool playing() const override { return false; }
  // Reported only while loaded: MusicSession::follow answers an error by calling stop, which
  // clears it, so a failure is handled once per load.
  std::string error() const override { return loaded_ ? why_ : std::string(); }

 private:
  std::string why_;
  bool loaded_ = false;
};

}  // namespace

std::int64_t ClanMusic::steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ClanMusic::ClanMusic(PlayerFactory factory, SendText send, Log log, MusicSession::LocalClock now)
    : factory_(std::move(factory)), send_(std::move(send)), log_(std::move(log)), now_(std::move(now)) {}

ClanMusic::~ClanMusic() {
  session_.reset();
  if (player_) player_->stop();
}

void ClanMusic::connection(const std::optional<std::string> &bearer) {
  if (bearer) {
    start_session(*bearer);
    return;
  }
  if (!session_) return;
  session_->connected(false);  // stops what plays
  session_.reset();
}

void ClanMusic::start_session(const std::string &bearer) {
  if (!player_) {
    std::string error;
    if (factory_) player_ = factory_(&error);
    if (!player_) {
      if (log_) log_("music: no player (" + error + "): the channel's music is not heard on this PC");
      // Filling player_ also means the factory is not called again on later connections.
      player_ = std::make_unique<SilentPlayer>("no player: " + error);
    }
  }
  // The old session drives the same player, so it is silenced before the new one takes over.
  if (session_) session_->connected(false);
  session_ = std::make_unique<MusicSession>(
      *player_, bearer, [this](const Json &m) { send_(m.dump()); }, now_);
  // A new session knows neither volume nor channel, and connected(true) already evaluates the
  // channel, so both go in before it.
  session_->set_volume(volume_);
  session_->set_channel(channel_);
  session_->connected(true);
}

void ClanMusic::on_text(const std::string &text) {
  if (!session_) return;
  // With exceptions turned off, malformed text yields a discarded value instead of throwing.
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_discarded()) session_->on_message(message);
}

void ClanMusic::set_channel(std::optional<std::string> channel) {
  if (channel == channel_) return;
  channel_ = std::move(channel);
  if (session_) session_->set_channel(channel_);
}

void ClanMusic::set_volume(int volume) {
  volume_ = volume;
  if (session_) session_->set_volume(volume_);
}

bool ClanMusic::skip() {
  return session_ && session_->skip();
}

void ClanMusic::tick() {
  if (session_) session_->tick();
}

MusicView ClanMusic::view() const {
  return session_ ? session_->view() : MusicView{};
}

}  // namespace veskar::overlay::music
