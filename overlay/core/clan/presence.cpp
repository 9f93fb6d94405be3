/*
 * Turns a plugin view into one bounded JSON report and decides when it may be sent. on_view()
 * rebuilds current_ through presence_report(), and take() releases it when a connection is open,
 * the text differs from last_sent_ and the gap has passed. due() mirrors those tests so that the
 * owner knows when to call take() again. Changes that come within one gap are not queued: only the
 * latest text goes out.
 */
#include "core/clan/presence.h"

#include <nlohmann/json.hpp>

#include "veskar/utf.h"

namespace veskar::overlay::clan {

namespace {

using nlohmann::json;
constexpr std::size_t NAME_BYTES = 128;
constexpr std::size_t MAX_ENTRIES = 1000;
// Room kept for the rest of the message: self, channel and the framing.
constexpr std::size_t CHANNEL_BUDGET = 16 * 1024;
// Headroom added to the size measured before the users are filled in.
constexpr std::size_t FRAME_BUDGET = 1024;

}  // namespace

// Fitting must come before any dump(), which throws on ill-formed UTF-8.
std::string fit_name(std::string_view name) {
  // Ill-formed sequences become U+FFFD; control characters go; the cut falls between characters.
  const std::string clean = utf16_to_utf8(utf8_to_utf16(name));
  std::string out;
  for (std::size_t i = 0; i < clean.size();) {
    const unsigned char lead = static_cast<unsigned char>(clean[i]);
    // The lead byte alone gives the length, which holds only because the round trip above left
    // well-formed UTF-8.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // With 127 bytes kept, a two-byte character would make 129, so the name ends at 127 and not in
    // the middle of a character.
    if (out.size() + len > NAME_BYTES) break;
    if (!(len == 1 && (lead < 0x20 || lead == 0x7f))) out.append(clean, i, len);
    i += len;
  }
  return out;
}

// All or nothing: "Ab3F" gives "ab3f", but one other character or more than 128 bytes gives an
// empty string, since a shortened hash would match nobody.
std::string fit_hash(std::string_view hash) {
  if (hash.size() > NAME_BYTES) return {};
  std::string out;
  for (char c : hash) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> presence_channel(const PluginView &view) {
  // nullopt means not on a server; an empty string means on one whose channel id has no entry in
  // view.channels.
  if (!view.plugin_connected || !view.users.count(view.local_sess)) return std::nullopt;
  const auto c = view.channels.find(view.local_ch);
  return c == view.channels.end() ? std::string() : fit_name(c->second);
}

std::optional<std::string> presence_report(const PluginView &view, const std::string &last_self_name,
                                           const std::string &last_self_hash) {
  json msg = {{"type", "presence"}};
  const auto self = view.users.find(view.local_sess);
  if (!view.plugin_connected || self == view.users.end()) {
    const std::string name = fit_name(last_self_name);
    if (name.empty()) return std::nullopt;
    msg["self"] = {{"name", name}, {"hash", fit_hash(last_self_hash)}};
    // JSON null marks "not on Mumble", as against the empty string sent for a channel without a
    // known name.
    msg["channel"] = nullptr;
    return msg.dump();
  }
  const std::string self_name = fit_name(self->second.name);
  if (self_name.empty()) return std::nullopt;
  msg["self"] = {{"name", self_name}, {"hash", fit_hash(self->second.hash)}};
  auto channel_name = [&](std::uint32_t id) {
    const auto c = view.channels.find(id);
    return c == view.channels.end() ? std::string() : fit_name(c->second);
  };
  msg["channel"] = presence_channel(view).value_or("");

  json channels = json::array();
  std::size_t used = 0;
  for (const auto &[id, name] : view.channels) {
    std::string n = fit_name(name);
    if (n.empty()) continue;
    used += n.size() + 8;  // quotes, comma and room for escapes of a few characters
    // A 128-byte name counts as 136, so 120 of them (16320) fit into 16384 and the next one ends
    // the list.
    if (channels.size() == MAX_ENTRIES || used > CHANNEL_BUDGET) break;
    channels.push_back(std::move(n));
  }
  msg["channels"] = std::move(channels);

  // The player's own channel first, so a crowded server cuts people far away, not beside him.
  json users = json::array();
  // Starts from the real size of self, channel and channels, so users get whatever room those
  // left.
  used = msg.dump().size() + FRAME_BUDGET;
  for (const bool own : {true, false}) {
    for (const auto &[session, user] : view.users) {
      if ((user.ch == view.local_ch) != own) continue;
      std::string n = fit_name(user.name);
      if (n.empty()) continue;
      json u = {{"name", std::move(n)},
                {"hash", fit_hash(user.hash)},
                {"channel", channel_name(user.ch)},
                {"talking", view.talking.count(session) != 0 || view.whisper_shout.count(session) != 0}};
      const std::size_t size = u.dump().size() + 1;
      // The break ends one pass, not both: after the player's own channel ran out of room, a
      // shorter entry from elsewhere may still fit.
      if (users.size() == MAX_ENTRIES || used + size > PresenceReporter::MAX_MESSAGE) break;
      used += size;
      users.push_back(std::move(u));
    }
  }
  msg["users"] = std::move(users);
  std::string text = msg.dump();
  // Escapes (a name full of quotes) can still push past the estimate: the users go first, then all.
  if (text.size() > PresenceReporter::MAX_MESSAGE) {
    // Drops whole lists, never part of the text, so the result stays valid JSON.
    msg["users"] = json::array();
    text = msg.dump();
    if (text.size() > PresenceReporter::MAX_MESSAGE) {
      msg["channels"] = json::array();
      text = msg.dump();
    }
  }
  return text;
}

void PresenceReporter::on_view(const PluginView &view) {
  const auto self = view.users.find(view.local_sess);
  const bool on = view.plugin_connected && self != view.users.end();
  state_ = on ? State::on_mumble : State::not_on_mumble;
  // Name and hash are kept only while on a server, so after a disconnect the report can still say
  // who is not on Mumble.
  if (on) {
    self_name_ = self->second.name;
    self_hash_ = self->second.hash;
  }
  current_ = presence_report(view, self_name_, self_hash_);
}

void PresenceReporter::connection_opened() {
  open_ = true;
  // The new connection has seen nothing yet: clearing both lets an unchanged report out again, and
  // without waiting for the gap.
  last_sent_.reset();
  sent_at_.reset();
}

std::optional<std::string> PresenceReporter::take(Time now) {
  // An empty last_sent_ differs from any report. A view that changes and changes back within the
  // gap matches again and sends nothing.
  if (!open_ || !current_ || current_ == last_sent_) return std::nullopt;
  // After a report at 0 ms, changes at 200 and 400 ms lead to one report at 500 ms with the later
  // content. refresh() leaves sent_at_ alone, so it waits for the gap too.
  if (sent_at_ && now - *sent_at_ < MIN_GAP) return std::nullopt;
  last_sent_ = current_;
  sent_at_ = now;
  return current_;
}

std::optional<PresenceReporter::Time> PresenceReporter::due() const {
  if (!open_ || !current_ || current_ == last_sent_) return std::nullopt;
  // Time{} stands for "at once": nothing has been sent on this connection, so there is no gap to
  // wait for.
  return sent_at_ ? *sent_at_ + MIN_GAP : Time{};
}

}  // namespace veskar::overlay::clan
