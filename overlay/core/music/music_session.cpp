#include "core/music/music_session.h"

#include "core/music/music_volume.h"

#include <algorithm>
#include <utility>

namespace veskar::overlay::music {
namespace {

std::string text_of(const Json &o, const char *key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> number_of(const Json &o, const char *key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<MusicTrack> track_of(const Json &t) {
  if (!t.is_object()) return std::nullopt;
  const auto id = number_of(t, "id");
  if (!id) return std::nullopt;
  MusicTrack track;
  track.id = *id;
  track.title = text_of(t, "title");
  track.artist = text_of(t, "artist");
  track.added_by = text_of(t, "added_by");
  track.url = text_of(t, "url");
  track.duration_ms = number_of(t, "duration_ms").value_or(0);
  return track;
}

}  // namespace

MusicSession::MusicSession(MusicPlayer &player, std::string bearer, Send send, LocalClock now)
    : player_(player), bearer_(std::move(bearer)), send_(std::move(send)), now_(std::move(now)) {}

void MusicSession::connected(bool up) {
  up_ = up;
  in_flight_.clear();
  samples_sent_ = 0;
  next_sample_ms_ = now_();
  if (!up) {
    // Without the hub nobody says what plays, nor when a skip or a pause happened: silence.
    state_channel_.reset();
    now_track_.reset();
    queue_.clear();
  }
  follow();
}

void MusicSession::on_message(const Json &m) {
  if (!m.is_object()) return;
  const std::string type = text_of(m, "type");
  if (type == "hello") {
    const auto member = m.find("member");
    if (member != m.end() && member->is_object()) {
      member_ = text_of(*member, "name");
      role_ = text_of(*member, "role");
    }
  } else if (type == "clock") {
    const auto seq = number_of(m, "seq");
    const auto hub = number_of(m, "hub_ms");
    const auto it = std::find_if(in_flight_.begin(), in_flight_.end(),
                                 [&](const auto &f) { return seq && f.first == *seq; });
    if (it == in_flight_.end() || !hub) return;  // an answer to a sample of an earlier connection
    clock_.add_sample(it->second, *hub, now_());
    in_flight_.erase(it);
    follow();  // the first sample is what lets the music start
  } else if (type == "music") {
    const auto channel = m.find("channel");
    state_channel_ = channel != m.end() && channel->is_string() ? std::optional(channel->get<std::string>())
                                                                : std::nullopt;
    const auto now = m.find("now");
    now_track_ = now != m.end() ? track_of(*now) : std::nullopt;
    started_at_ms_ = now_track_ ? number_of(*now, "started_at_ms") : std::nullopt;
    paused_at_ms_ = now_track_ ? number_of(*now, "paused_at_ms") : std::nullopt;
    queue_.clear();
    const auto queue = m.find("queue");
    if (queue != m.end() && queue->is_array())
      for (const Json &t : *queue)
        if (auto track = track_of(t)) queue_.push_back(std::move(*track));
    failed_track_.clear();  // a new state: what failed may play now (a skip, the same track again)
    follow();
  }
}

void MusicSession::set_channel(std::optional<std::string> channel) {
  if (channel == own_channel_) return;
  own_channel_ = std::move(channel);
  follow();
}

void MusicSession::set_volume(int volume) {
  player_.set_gain(gain_of(volume));
}

bool MusicSession::skip() {
  const MusicView v = view();
  if (!v.now || !v.can_skip || !up_) return false;
  send_(Json{{"type", "music_skip"}, {"id", v.now->id}});
  return true;
}

void MusicSession::tick() {
  const std::int64_t t = now_();
  if (up_ && t >= next_sample_ms_) {
    in_flight_.emplace_back(seq_, t);
    // An answer that never came is forgotten after a while: it would be a poor sample anyway.
    if (in_flight_.size() > 8) in_flight_.erase(in_flight_.begin());
    send_(Json{{"type", "clock"}, {"seq", seq_}});
    ++seq_;
    ++samples_sent_;
    next_sample_ms_ = t + (samples_sent_ < CLOCK_FIRST_SAMPLES ? CLOCK_FIRST_MS : CLOCK_EVERY_MS);
  }
  follow();
}

std::optional<NowPlaying> MusicSession::timeline() const {
  if (!now_track_ || (!started_at_ms_ && !paused_at_ms_)) return std::nullopt;
  NowPlaying n;
  // A track queued twice is two tracks with their own ids; the id names the player's load.
  n.track_id = std::to_string(now_track_->id);
  n.url = now_track_->url;
  n.started_at_hub_ms = started_at_ms_.value_or(0);
  n.paused_at_ms = paused_at_ms_;
  n.duration_ms = now_track_->duration_ms;
  return n;
}

void MusicSession::follow() {
  const std::optional<NowPlaying> line = timeline();
  const bool here = up_ && clock_.ready() && own_channel_ && state_channel_ == own_channel_;
  if (!player_state_.track_id.empty() && !player_.error().empty()) {
    // The track cannot be fetched or played here: silence, and no new try until the hub's next state.
    failed_track_ = player_state_.track_id;
    player_.stop();
    player_state_ = {};
  }
  player_state_.playing = player_.playing();
  player_state_.position_ms = player_.position_ms();
  const bool loading = line && player_state_.track_id == line->track_id && !player_state_.position_ms &&
                       !player_state_.playing;
  const Step step = next_step(line, here, player_state_, clock_.to_hub(now_()));
  // A track still loading goes on to its position by itself; one that failed waits.
  if (loading && step.action != Action::stop && step.action != Action::load) return;
  if (step.action == Action::load && line->track_id == failed_track_) return;
  apply_step(player_, step, line, bearer_, player_state_);
}

MusicView MusicSession::view() const {
  MusicView v;
  v.channel = state_channel_;
  if (own_channel_ && state_channel_ == own_channel_ && clock_.ready()) {
    if (const auto line = timeline()) {
      v.now = now_track_;
      v.paused = line->paused_at_ms.has_value();
      v.position_ms = std::clamp<std::int64_t>(line->position_at(clock_.to_hub(now_())), 0,
                                               std::max<std::int64_t>(0, now_track_->duration_ms));
    }
    v.next = queue_;
  }
  v.can_skip =
      v.now && (role_ == "officer" || role_ == "owner" || (!member_.empty() && v.now->added_by == member_));
  return v;
}

}  // namespace veskar::overlay::music
