/*
 * Reads pushes from JSON and works out which sessions they mute. set_pushes(), add(), lift() and
 * end_sync() change only the list; apply() then compares the sessions held now with held_ from its
 * last run and returns just the differences as commands. held_ is keyed by session and lasts from
 * one apply() to the next, while waived_ is keyed by person, so a waiver survives a change of
 * session.
 */
#include "core/clan/pushes.h"

#include <algorithm>

#include "core/i18n/tr.h"
namespace veskar::overlay::clan {

namespace {
std::string text_of(const nlohmann::json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::optional<ClanPush> parse_push(const nlohmann::json &j) {
  if (!j.is_object()) return std::nullopt;
  ClanPush p;
  auto id = j.find("id");
  if (id == j.end() || !id->is_number_integer()) return std::nullopt;
  p.id = id->get<std::int64_t>();
  const std::string kind = text_of(j, "kind");
  if (kind == "mute") {
    p.kind = ClanPush::Kind::mute;
    auto person = j.find("person");
    if (person == j.end() || !person->is_object()) return std::nullopt;
    p.person_name = text_of(*person, "name");
    p.person_hash = text_of(*person, "hash");
    // Either name or hash is enough, since holder() can match by one alone; with neither, the push
    // could point at nobody.
    if (p.person_name.empty() && p.person_hash.empty()) return std::nullopt;
  } else if (kind == "deafen") {
    p.kind = ClanPush::Kind::deafen;
    if (auto ex = j.find("exempt"); ex != j.end() && ex->is_array())
      for (const auto &h : *ex)
        if (h.is_string() && !h.get_ref<const std::string &>().empty())
          p.exempt.push_back(h.get<std::string>());
  } else {
    return std::nullopt;
  }
  p.by = text_of(j, "by");
  // Without an integer here the push has no end of its own and stays until it is lifted or
  // replaced.
  if (auto e = j.find("expires_at"); e != j.end() && e->is_number_integer())
    p.expires_at = e->get<std::int64_t>();
  return p;
}

PushLayer::PushLayer(OwnMute own_mute) : own_mute_(std::move(own_mute)) {}

void PushLayer::set_pushes(std::vector<ClanPush> pushes) {
  pushes_ = std::move(pushes);
}

void PushLayer::begin_sync() {
  // emplace() starts from an empty set even if an earlier sync never reached its end. With pushes
  // 1 and 2 held and only 2 sent again, 1 is left in the set and end_sync() drops it.
  unconfirmed_.emplace();
  for (const auto &p : pushes_) unconfirmed_->insert(p.id);
}

void PushLayer::end_sync() {
  if (!unconfirmed_) return;
  std::erase_if(pushes_, [&](const ClanPush &p) { return unconfirmed_->count(p.id) != 0; });
  unconfirmed_.reset();
}

void PushLayer::add(ClanPush push) {
  if (unconfirmed_) unconfirmed_->erase(push.id);
  // A push sent again replaces its old copy instead of standing twice, and moves to the back as
  // the newest. Its waiver stays, because apply() alone prunes those and the id is back by then.
  lift(push.id);
  pushes_.push_back(std::move(push));
}

void PushLayer::lift(std::int64_t id) {
  std::erase_if(pushes_, [id](const ClanPush &p) { return p.id == id; });
}

// Returns the first push in arrival order that holds this person and is not waived. The pointer
// leads into pushes_, so it is good only until that list changes.
const ClanPush *PushLayer::holder(const PluginView &view, const PluginUser &user,
                                  std::uint32_t session) const {
  if (session == view.local_sess) return nullptr;  // a push never mutes the player to himself
  const std::string key = person_key(user);
  const auto waived = waived_.find(key);
  for (const auto &p : pushes_) {
    if (waived != waived_.end() && waived->second.count(p.id)) continue;
    if (p.kind == ClanPush::Kind::mute) {
      // The snapshot carries hashes only for the player's own channel: elsewhere the name decides.
      const bool same = !p.person_hash.empty() && !user.hash.empty() ? user.hash == p.person_hash
                                                                     : user.name == p.person_name;
      if (same) return &p;
    } else if (user.ch == view.local_ch && (user.hash.empty() || std::find(p.exempt.begin(), p.exempt.end(),
                                                                           user.hash) == p.exempt.end())) {
      return &p;
    }
  }
  return nullptr;
}

std::vector<MuteCommand> PushLayer::apply(const PluginView &view, std::int64_t now) {
  // The end is exclusive: a push with expires_at 100 is gone when now is 100. This runs first so
  // that neither waivers nor holders see an expired push.
  std::erase_if(pushes_, [now](const ClanPush &p) { return p.expires_at && *p.expires_at <= now; });
  // A waiver lasts while its pushes do.
  for (auto it = waived_.begin(); it != waived_.end();) {
    std::erase_if(it->second, [&](std::int64_t id) {
      return std::none_of(pushes_.begin(), pushes_.end(), [id](const ClanPush &p) { return p.id == id; });
    });
    it = it->second.empty() ? waived_.erase(it) : std::next(it);
  }

  std::vector<MuteCommand> out;
  std::map<std::uint32_t, std::string> held;
  if (view.plugin_connected) {
    for (const auto &[session, user] : view.users) {
      const ClanPush *p = holder(view, user, session);
      if (!p) continue;
      held[session] = p->by;
      // No command for someone already held, nor for someone the player has muted himself.
      if (!held_.count(session) && !own_mute_(person_key(user))) out.push_back({session, true});
    }
  }
  for (const auto &[session, by] : held_) {
    if (held.count(session)) continue;
    const auto user = view.users.find(session);
    if (user == view.users.end() || !view.plugin_connected) continue;  // gone: nothing left to restore
    // Only a mute the push added is undone: a person in the player's own mutes stays muted, so no
    // command goes out.
    if (!own_mute_(person_key(user->second))) out.push_back({session, false});
  }
  // While disconnected, held is empty, so after a reconnect everyone under a push counts as new
  // and is muted again.
  held_ = std::move(held);
  view_ = view;
  return out;
}

bool PushLayer::player_unmute(std::uint32_t session) {
  const auto user = view_.users.find(session);
  if (user == view_.users.end() || !held_.count(session)) return false;
  auto &waived = waived_[person_key(user->second)];
  // Waives every push in force, not just the one holding him; otherwise the next apply() would
  // find another and mute him again.
  for (const auto &p : pushes_) waived.insert(p.id);
  // Forgotten here so that apply() does not see a release and send a second unmute.
  held_.erase(session);
  return true;
}

std::optional<std::int64_t> PushLayer::next_expiry() const {
  std::optional<std::int64_t> first;
  // Pushes without an end are passed over: none, 200 and 150 give 150.
  for (const auto &p : pushes_)
    if (p.expires_at && (!first || *p.expires_at < *first)) first = p.expires_at;
  return first;
}

std::string PushLayer::label(std::uint32_t session) const {
  // Reads held_, so the text follows the last apply(), while notice() reads the list itself and
  // changes at once.
  const auto it = held_.find(session);
  return it == held_.end() ? std::string() : i18n::tr("card.muted_by", {{"name", it->second}});
}

std::string PushLayer::notice() const {
  // Backwards, so the newest deafen names the officer when several are in force. Waivers play no
  // part here.
  for (auto it = pushes_.rbegin(); it != pushes_.rend(); ++it)
    if (it->kind == ClanPush::Kind::deafen) return i18n::tr("notice.clan_quiet", {{"name", it->by}});
  return {};
}

}  // namespace veskar::overlay::clan
