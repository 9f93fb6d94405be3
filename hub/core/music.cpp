/*
 * Applies each request to a channel's music in place: the target is looked up, the rights are
 * checked, and only then is the state touched, so a refusal leaves it as it was. Time comes in as
 * an argument; a playing track is described by its start, a paused one by its position, and
 * music_advance and the skips share play_next to bring up the following track. The revision is
 * only read here, so the caller has to raise it. The rest turns the state into JSON messages.
 */
#include "core/music.h"

#include <algorithm>
#include <chrono>

namespace veskar::hub {

using nlohmann::json;

namespace {

// The next queued track starts at `start_ms`, or the channel falls silent.
void play_next(ChannelMusic &m, int64_t start_ms) {
  // The pause goes first, since end_ms answers none while it is set and music_advance would stop
  // at this track.
  m.paused_at_ms.reset();
  if (m.queue.empty()) {
    m.now.reset();
    m.started_at_ms = 0;
    return;
  }
  m.now = std::move(m.queue.front());
  m.queue.erase(m.queue.begin());
  m.started_at_ms = start_ms;
}

}  // namespace

bool music_may(MusicAction action, const MusicActor &who, const MusicTrack *track) {
  // Officers pass before the channel and the track are looked at, so for them a null track is
  // fine.
  if (is_officer(who.role)) return true;
  if (!who.in_channel) return false;
  switch (action) {
    case MusicAction::add:
      return true;
    case MusicAction::skip:
    case MusicAction::remove:
    case MusicAction::move:
      // Without a track there is no adder to compare, so a member is refused.
      return track && track->added_by == who.member_id;
    case MusicAction::pause:
    case MusicAction::resume:
    case MusicAction::clear:
      return false;
  }
  return false;
}

MusicError music_add(ChannelMusic &m, MusicTrack track, const MusicActor &who, int64_t now_ms) {
  if (!music_may(MusicAction::add, who, &track)) return MusicError::not_allowed;
  // The playing track takes one of the places: with one playing and 199 queued the channel is
  // full.
  if (m.queue.size() + (m.now ? 1 : 0) >= MUSIC_QUEUE_MAX) return MusicError::queue_full;
  // A paused track still fills `now`, so an addition during a pause waits in the queue.
  if (!m.now) {
    m.now = std::move(track);
    m.started_at_ms = now_ms;
    m.paused_at_ms.reset();
  } else {
    m.queue.push_back(std::move(track));
  }
  return MusicError::none;
}

MusicError music_skip(ChannelMusic &m, int64_t track_id, const MusicActor &who, int64_t now_ms) {
  // The id must name the playing track, so a late skip for one that has just ended cannot hit its
  // successor.
  if (!m.now || m.now->id != track_id) return MusicError::not_playing;
  if (!music_may(MusicAction::skip, who, &*m.now)) return MusicError::not_allowed;
  // A skip while paused keeps the channel paused: the officer who paused it decides when it goes on.
  const bool paused = m.paused_at_ms.has_value();
  play_next(m, now_ms);
  // play_next has dropped the pause; it is set again at position 0, so that music_resume starts
  // the new track from its beginning.
  if (paused && m.now) m.paused_at_ms = 0;
  return MusicError::none;
}

MusicError music_remove(ChannelMusic &m, int64_t track_id, const MusicActor &who, int64_t now_ms) {
  // Removing the playing track is a skip, with the same rights and the same keeping of a pause.
  if (m.now && m.now->id == track_id) return music_skip(m, track_id, who, now_ms);
  auto it =
      std::find_if(m.queue.begin(), m.queue.end(), [&](const MusicTrack &t) { return t.id == track_id; });
  if (it == m.queue.end()) return MusicError::not_found;
  if (!music_may(MusicAction::remove, who, &*it)) return MusicError::not_allowed;
  m.queue.erase(it);
  return MusicError::none;
}

MusicError music_move(ChannelMusic &m, int64_t track_id, std::size_t to, const MusicActor &who) {
  auto it =
      std::find_if(m.queue.begin(), m.queue.end(), [&](const MusicTrack &t) { return t.id == track_id; });
  if (it == m.queue.end()) return MusicError::not_found;
  if (!music_may(MusicAction::move, who, &*it)) return MusicError::not_allowed;
  // The queue holds at least the track just found, so the subtraction cannot wrap.
  if (to >= m.queue.size()) to = m.queue.size() - 1;
  const std::size_t from = static_cast<std::size_t>(it - m.queue.begin());
  if (is_officer(who.role)) {
    MusicTrack t = std::move(*it);
    m.queue.erase(it);
    // `to` is the final index, counted after the erase: moving A to 2 in A B C D leaves B C D,
    // then B C A D.
    m.queue.insert(m.queue.begin() + static_cast<std::ptrdiff_t>(to), std::move(t));
    return MusicError::none;
  }
  // The member's own places, and his tracks in them; the track is moved among those only.
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < m.queue.size(); ++i)
    if (m.queue[i].added_by == who.member_id) places.push_back(i);
  auto target = std::find(places.begin(), places.end(), to);
  // Refused before any track is moved out of the queue. A `to` past the end was cut to the last
  // place, which must be the member's own too.
  if (target == places.end()) return MusicError::not_allowed;
  std::vector<MusicTrack> own;
  for (std::size_t i : places)
    if (i != from) own.push_back(std::move(m.queue[i]));
  // With his a, b, c at places 0, 2, 4 among x and y, moving a to 4 finds target 2: own goes from
  // b c to b c a, and the queue from a x b y c to b x c y a.
  own.insert(own.begin() + (target - places.begin()), std::move(m.queue[from]));
  for (std::size_t k = 0; k < places.size(); ++k) m.queue[places[k]] = std::move(own[k]);
  return MusicError::none;
}

MusicError music_pause(ChannelMusic &m, const MusicActor &who, int64_t now_ms) {
  if (!music_may(MusicAction::pause, who, nullptr)) return MusicError::not_allowed;
  if (!m.now) return MusicError::not_playing;
  if (m.paused_at_ms) return MusicError::already;
  // Started at 10000 and paused at 70000, the track is held at 60000. The clamp covers a clock
  // behind the start and a track already over.
  m.paused_at_ms = std::clamp<int64_t>(now_ms - m.started_at_ms, 0, m.now->duration_ms);
  m.started_at_ms = 0;
  return MusicError::none;
}

MusicError music_resume(ChannelMusic &m, const MusicActor &who, int64_t now_ms) {
  if (!music_may(MusicAction::resume, who, nullptr)) return MusicError::not_allowed;
  if (!m.now) return MusicError::not_playing;
  if (!m.paused_at_ms) return MusicError::already;
  // The start is set back by the position held: resumed at 100000 from 60000, it counts as started
  // at 40000, so end_ms leaves out the pause.
  m.started_at_ms = now_ms - *m.paused_at_ms;
  m.paused_at_ms.reset();
  return MusicError::none;
}

MusicError music_clear(ChannelMusic &m, const MusicActor &who) {
  if (!music_may(MusicAction::clear, who, nullptr)) return MusicError::not_allowed;
  m.now.reset();
  m.queue.clear();
  m.started_at_ms = 0;
  m.paused_at_ms.reset();
  return MusicError::none;
}

bool music_advance(ChannelMusic &m, int64_t now_ms) {
  bool changed = false;
  while (auto end = m.end_ms()) {
    if (now_ms < *end) break;
    // A track that ended at 100000 and is noticed at 103000 hands over at 100000, so the next is
    // already 3 seconds in, and the loop checks whether that one is over too. Noticed at 106000,
    // the next starts at 106000.
    play_next(m, now_ms - *end <= MUSIC_GAPLESS_MS ? *end : now_ms);
    changed = true;
  }
  return changed;
}

std::vector<int64_t> music_track_ids(const ChannelMusic &m) {
  std::vector<int64_t> ids;
  if (m.now) ids.push_back(m.now->id);
  for (const auto &t : m.queue) ids.push_back(t.id);
  return ids;
}

json music_track_json(const MusicTrack &t, const std::string &base_url) {
  return {{"id", t.id},
          {"title", t.title},
          {"artist", t.artist},
          {"duration_ms", t.duration_ms},
          {"added_by", t.added_by_name},
          {"url", base_url + "/api/music/tracks/" + std::to_string(t.id) + "/audio"},
          {"content_type", t.content_type}};
}

json music_to_json(const ChannelMusic &m, const std::string &base_url) {
  json j = {{"channel", m.channel}, {"revision", m.revision}};
  if (m.now) {
    json now = music_track_json(*m.now, base_url);
    // One of the two times is null, which tells a player whether the track runs or is held.
    now["started_at_ms"] = m.paused_at_ms ? json(nullptr) : json(m.started_at_ms);
    now["paused_at_ms"] = m.paused_at_ms ? json(*m.paused_at_ms) : json(nullptr);
    j["now"] = std::move(now);
  } else {
    j["now"] = nullptr;
  }
  json queue = json::array();
  for (const auto &t : m.queue) queue.push_back(music_track_json(t, base_url));
  j["queue"] = std::move(queue);
  return j;
}

std::string music_message(const json &state) {
  json j = {{"type", "music"}};
  j.update(state);
  // Invalid UTF-8 in a title or name is replaced; the default handler would throw and no message
  // would go out.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string music_idle_message() {
  return R"({"type":"music","channel":null,"revision":0,"now":null,"queue":[]})";
}

std::string clock_message(int64_t seq, int64_t hub_ms) {
  return json{{"type", "clock"}, {"seq", seq}, {"hub_ms", hub_ms}}.dump();
}

int64_t hub_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace veskar::hub
