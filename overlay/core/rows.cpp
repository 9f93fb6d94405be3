/*
 * Turns plugin views into the rows to draw and tells when those rows will change by time alone.
 * SpeakTracker::update compares each view with the previous one and records talk times, joins,
 * arrivals and moves. build_rows combines that memory with the settings and preferences, and
 * fit_rows then trims the result to the room there is. next_row_change repeats the time limits of
 * build_rows, so a change to one needs the same change in the other. A view must go through update
 * before the others are asked about it, with times from the same clock.
 */
#include "core/rows.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <utility>

namespace veskar::overlay {
namespace {

// Longer than any timeout in milliseconds, so someone who never talked fails every "silent for
// less than" test. The quarter leaves headroom for adding to it without overflow.
constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max() / 4;

Talk talk_of(const PluginView &v, std::uint32_t id) {
  // Whisper is tested first, so an id in both sets shows as whisper_shout.
  if (v.whisper_shout.count(id)) return Talk::whisper_shout;
  if (v.talking.count(id)) return Talk::talking;
  return Talk::silent;
}

std::string lower(std::string s) {
  // Works byte by byte, so it is meant for sorting only. The cast matters: tolower on a negative
  // char is undefined, and UTF-8 bytes are negative where char is signed.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One UTF-8 character from position i, upper-cased when it is ASCII.
std::string first_char(const std::string &s, size_t i) {
  // The lead byte gives the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four. i must lie
  // inside s; substr shortens a character cut off at the end.
  size_t n = 1;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c >= 0xF0)
    n = 4;
  else if (c >= 0xE0)
    n = 3;
  else if (c >= 0xC0)
    n = 2;
  std::string out = s.substr(i, n);
  if (n == 1) out[0] = static_cast<char>(std::toupper(c));
  return out;
}

// Bytes from 0x80 up count as letters, so a multi-byte character never splits a word. An ASCII
// sign does: "O'Neil" has two words and gives "ON".
bool word_char(unsigned char c) {
  return std::isalnum(c) || c >= 0x80;
}

}  // namespace

std::string initials_of(const std::string &name) {
  std::vector<size_t> starts;
  bool in_word = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool w = word_char(static_cast<unsigned char>(name[i]));
    if (w && !in_word) starts.push_back(i);
    in_word = w;
  }
  if (starts.empty()) return "?";
  const std::string first = first_char(name, starts[0]);
  if (starts.size() >= 2) return first + first_char(name, starts[1]);
  // One word: its first two characters, the second as written ("Bo" for "bob").
  const size_t next = starts[0] + first.size();
  if (next >= name.size() || !word_char(static_cast<unsigned char>(name[next]))) return first;
  std::string second = first_char(name, next);
  // first_char has upper-cased an ASCII letter, which is undone here, so "BOB" gives "Bo" just
  // like "bob". A multi-byte second character is left alone.
  if (second.size() == 1) second[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(second[0])));
  return first + second;
}

// Silence counts from the last view that showed the person talking: seen talking at 1000 and 1100
// and silent at 1200, the silence began at 1100. The remembered place and people are compared
// first and replaced only at the end.
void SpeakTracker::update(const PluginView &view, std::int64_t now_ms) {
  for (std::uint32_t id : view.talking) last_talk_[id] = now_ms;
  for (std::uint32_t id : view.whisper_shout) last_talk_[id] = now_ms;
  std::set<std::uint32_t> present;
  for (const auto &[id, u] : view.users) {
    // The local user is left out, so one's own entry never makes a join, a leave or an arrival
    // number.
    if (u.ch == view.local_ch && id != view.local_sess) present.insert(id);
  }
  // A join is someone new in the same channel of the same session; our own move or reconnect is not.
  const bool same_place =
      seen_ && view.plugin_connected && channel_ == view.local_ch && session_ == view.local_sess;
  if (same_place) {
    for (std::uint32_t id : present) {
      if (present_.count(id)) continue;
      joined_[id] = now_ms;
      // Counting up before use gives the first newcomer 1 and keeps 0 for those who were there
      // before.
      arrival_[id] = ++last_arrival_;
      const PluginUser &u = view.users.at(id);
      moves_.push_back({id, person_key(u), u.name, true});
    }
    for (std::uint32_t id : present_) {
      if (present.count(id)) continue;
      // Someone who left may be gone from view.users altogether, so key and name come from the
      // previous view. names_ must therefore be rebuilt only after this loop.
      const auto &[key, name] = names_[id];
      moves_.push_back({id, key, name, false});
    }
    // Drops the oldest: with 20 waiting, the first 4 go.
    if (moves_.size() > MAX_MOVES) moves_.erase(moves_.begin(), moves_.end() - MAX_MOVES);
  } else {
    // A new place: everyone there is sorted as the user chose, nobody counts as new.
    arrival_.clear();
    last_arrival_ = 0;
    moves_.clear();
  }
  // Leaving ends both highlight and arrival number, so a person who returns gets a new, higher
  // number.
  std::erase_if(joined_, [&](const auto &kv) { return !present.count(kv.first); });
  std::erase_if(arrival_, [&](const auto &kv) { return !present.count(kv.first); });
  names_.clear();
  for (std::uint32_t id : present) {
    const PluginUser &u = view.users.at(id);
    names_[id] = {person_key(u), u.name};
  }
  // Forget people who left the server long ago so the maps stay small.
  std::erase_if(last_talk_,
                [&](const auto &kv) { return !view.users.count(kv.first) && now_ms - kv.second > 60000; });
  // present is moved from here and must not be read below. After an empty view seen_ becomes
  // false, so the first view of the next connection counts as a new place.
  present_ = std::move(present);
  channel_ = view.local_ch;
  session_ = view.local_sess;
  seen_ = view.plugin_connected;
}

std::int64_t SpeakTracker::silent_for(std::uint32_t id, std::int64_t now_ms) const {
  const auto it = last_talk_.find(id);
  return it == last_talk_.end() ? NEVER : now_ms - it->second;
}

std::uint64_t SpeakTracker::arrival(std::uint32_t id) const {
  const auto it = arrival_.find(id);
  return it == arrival_.end() ? 0 : it->second;
}

std::vector<SpeakTracker::Move> SpeakTracker::take_moves() {
  return std::exchange(moves_, {});
}

// The limit itself is outside: joined at 5000, highlighted through 6999, off at 7000, exactly the
// time next_row_change reports.
bool SpeakTracker::joined_recently(std::uint32_t id, std::int64_t now_ms) const {
  const auto it = joined_.find(id);
  return it != joined_.end() && now_ms - it->second < JOIN_HIGHLIGHT_MS;
}

std::int64_t next_row_change(const PluginView &view, const Settings &look, const SpeakTracker &tracker,
                             std::int64_t now_ms) {
  if (!view.plugin_connected) return NO_ROW_CHANGE;
  std::int64_t next = NO_ROW_CHANGE;
  // Keeps the earliest time still ahead; limits already passed have had their effect on the rows.
  auto at = [&](std::int64_t t) {
    if (t > now_ms && t < next) next = t;
  };
  // Someone still talking in this view has no silence yet: when they stop, the view changes.
  auto stopped_at = [&](std::uint32_t id) -> std::optional<std::int64_t> {
    if (talk_of(view, id) != Talk::silent) return std::nullopt;
    const auto it = tracker.last_talk_.find(id);
    if (it == tracker.last_talk_.end()) return std::nullopt;
    return it->second;
  };
  // Uses the same split as build_rows: the short timeout for the local channel, the global one for
  // people elsewhere, without the local user. A person missed here would keep an outdated row
  // until something else caused a rebuild.
  for (const auto &[id, u] : view.users) {
    if (u.ch == view.local_ch) {
      if (look.join_highlight)
        if (const auto j = tracker.joined_.find(id); j != tracker.joined_.end())
          at(j->second + JOIN_HIGHLIGHT_MS);
      // Who talked lately is in every row (the list that does not fit keeps them), minimal or not.
      if (const auto t = stopped_at(id)) at(*t + std::int64_t{look.speak_timeout} * 1000);
    } else if (look.global_speakers && id != view.local_sess) {
      if (const auto t = stopped_at(id)) at(*t + std::int64_t{look.global_speak_timeout} * 1000);
    }
  }
  return next;
}

// Collects and sorts the whole local channel first, then hides people, then adds those talking
// elsewhere. pushed_by, clan_notice and moves are left empty here.
RowModel build_rows(const PluginView &view, const Settings &look, const PersonPrefs &prefs,
                    const SpeakTracker &tracker, std::int64_t now_ms) {
  RowModel m;
  m.connected = view.plugin_connected;
  m.local_audio = view.local_audio;
  if (!view.plugin_connected) return m;
  // Mumble names the local user's session only while it is on a server.
  m.no_server = view.local_sess == 0;
  if (m.no_server) return m;
  if (look.show_channel) {
    const auto ch = view.channels.find(view.local_ch);
    if (ch != view.channels.end()) m.channel = ch->second;
  }
  auto label_of = [&](const std::string &key, const PluginUser &u) {
    const std::string *nick = prefs.nickname(key, u.name);
    return nick ? *nick : u.name;
  };
  const std::int64_t speak_ms = std::int64_t{look.speak_timeout} * 1000;
  const std::int64_t global_ms = std::int64_t{look.global_speak_timeout} * 1000;

  struct Placed {
    int rank;               // priority rank, -1 for none
    std::uint64_t arrival;  // 0: there when we came
    PersonRow row;
  };
  std::vector<Placed> local;
  for (const auto &[id, u] : view.users) {
    if (u.ch != view.local_ch) continue;
    PersonRow r;
    r.id = id;
    r.key = person_key(u);
    r.name = u.name;
    if (const std::string *nick = prefs.nickname(r.key, u.name)) r.nickname = *nick;
    r.label = r.nickname.empty() ? u.name : r.nickname;
    r.initials = initials_of(r.label);
    r.talk = talk_of(view, id);
    r.self = id == view.local_sess;
    r.self_mute = r.self && u.self_mute;
    r.self_deaf = r.self && u.self_deaf;
    r.audio = prefs.audio(r.key);
    // Either source mutes: the flag from the plugin or the stored preference. One's own row never
    // shows it.
    r.muted = !r.self && (u.local_mute || r.audio.mute);
    const int rank = prefs.priority_rank(r.key, u.name);
    r.priority = rank >= 0;
    // With the highlight setting off this stays false, so a newcomer who has not spoken is hidden
    // at once in the minimal view.
    r.joined = look.join_highlight && tracker.joined_recently(id, now_ms);
    // With a speak_timeout of 5, someone last heard at 10000 is active until 14999 and not at
    // 15000.
    r.active = r.talk != Talk::silent || tracker.silent_for(id, now_ms) < speak_ms;
    const std::uint64_t arrival = r.self ? 0 : tracker.arrival(id);
    local.push_back({rank, arrival, std::move(r)});
  }
  // Rank decides before arrival, so ranks 1 and 0, a newcomer and an old member sort as 0, 1, old
  // member, newcomer. The id at the end settles equal labels, so equal input gives the same order
  // each time.
  std::stable_sort(local.begin(), local.end(), [](const Placed &a, const Placed &b) {
    const bool pa = a.rank >= 0, pb = b.rank >= 0;
    if (pa != pb) return pa;
    if (pa && a.rank != b.rank) return a.rank < b.rank;
    if (a.arrival != b.arrival) return a.arrival < b.arrival;
    const std::string la = lower(a.row.label), lb = lower(b.row.label);
    if (la != lb) return la < lb;
    return a.row.id < b.row.id;
  });
  // Counts everyone in the channel, oneself included, before anyone is hidden. With a threshold of
  // 8, eight people get the full list and nine the minimal one.
  m.minimal =
      look.active_only || (look.auto_minimal && static_cast<int>(local.size()) > look.auto_minimal_threshold);
  for (auto &[rank, arrival, r] : local) {
    // Oneself stays, as in Mumble's own overlay with "always show self": the list is never empty.
    if (m.minimal && !r.active && !r.joined && !r.self) {
      ++m.hidden;
      continue;
    }
    m.local.push_back(std::move(r));
  }

  if (look.global_speakers) {
    for (const auto &[id, u] : view.users) {
      if (u.ch == view.local_ch || id == view.local_sess) continue;
      const Talk t = talk_of(view, id);
      if (t == Talk::silent && tracker.silent_for(id, now_ms) >= global_ms) continue;
      GlobalRow g;
      g.id = id;
      g.label = label_of(person_key(u), u);
      g.initials = initials_of(g.label);
      // A channel id without an entry gives an empty name; the row is still shown.
      const auto ch = view.channels.find(u.ch);
      g.channel = ch != view.channels.end() ? ch->second : std::string();
      g.talk = t;
      m.global.push_back(std::move(g));
    }
    // Those talking now above those fading out; stable by id otherwise so rows do not jump around.
    std::stable_sort(m.global.begin(), m.global.end(), [](const GlobalRow &a, const GlobalRow &b) {
      return (a.talk != Talk::silent) > (b.talk != Talk::silent);
    });
  }
  return m;
}

// Picks by weight but keeps the display order. With a priority person A, silent B, talking C and
// oneself D, keep 2 chooses D and A, lists A then D, and adds 2 to hidden, on top of those the
// minimal view left out.
void fit_rows(RowModel &rows, std::size_t keep) {
  keep = std::max<std::size_t>(keep, 1);
  if (rows.local.size() <= keep) return;
  auto weight = [](const PersonRow &r) {
    return r.self ? 0 : r.priority ? 1 : r.talk != Talk::silent ? 2 : r.active ? 3 : 4;
  };
  std::vector<std::size_t> order(rows.local.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return weight(rows.local[a]) < weight(rows.local[b]);
  });
  std::vector<bool> kept(rows.local.size(), false);
  // order ranks the indices by weight while kept is indexed by list position, which lets the loop
  // below restore the original order.
  for (std::size_t i = 0; i < keep; ++i) kept[order[i]] = true;
  std::vector<PersonRow> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < rows.local.size(); ++i)
    if (kept[i]) out.push_back(std::move(rows.local[i]));
  rows.hidden += static_cast<int>(rows.local.size() - out.size());
  rows.local = std::move(out);
}

// Reads only view.talking, so an id found solely in whisper_shout is not reported. The name is the
// map key: two people with the same name share one entry, and the higher id's channel stays.
std::map<std::string, std::string> talking_now(const PluginView &view) {
  std::map<std::string, std::string> out;
  for (std::uint32_t id : view.talking) {
    auto user = view.users.find(id);
    if (user == view.users.end() || user->second.name.empty()) continue;
    auto ch = view.channels.find(user->second.ch);
    out[user->second.name] = ch != view.channels.end() ? ch->second : std::string();
  }
  return out;
}

}  // namespace veskar::overlay
