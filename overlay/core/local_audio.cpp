/*
 * Keeps mute and volume choices by person and turns them into commands for sessions. on_view()
 * stores the newest snapshot, in which the other calls look their user up, sends stored choices to
 * sessions newly met in the local channel and adopts a mute that differs from the stored one. The
 * player's own changes are stored, sent and saved, with the save put off to the end during a drag.
 */
#include "core/local_audio.h"

#include <algorithm>

namespace veskar::overlay {

LocalAudio::LocalAudio(Send send, Save save, Clock clock)
    : send_(std::move(send)), save_(std::move(save)), clock_(std::move(clock)) {}

void LocalAudio::load(const nlohmann::ordered_json &local_audio) {
  prefs_.clear();
  if (!local_audio.is_object()) return;
  for (const auto &[key, v] : local_audio.items()) {
    if (!v.is_object()) continue;
    AudioPreference pref;
    if (auto m = v.find("mute"); m != v.end() && m->is_boolean()) pref.mute = m->get<bool>();
    if (auto d = v.find("db"); d != v.end() && d->is_number()) {
      const double db = d->get<double>();
      // Clamped while still a double, because converting a value outside int's range is undefined:
      // 1e12 becomes 30, and -7.9 is cut to -7.
      pref.db = static_cast<int>(std::clamp(db, double(MIN_DB), double(MAX_DB)));
    }
    if (pref != AudioPreference{}) prefs_[key] = pref;
  }
}

nlohmann::ordered_json LocalAudio::to_json() const {
  auto out = nlohmann::ordered_json::object();
  for (const auto &[key, pref] : prefs_) out[key] = {{"mute", pref.mute}, {"db", pref.db}};
  return out;
}

AudioPreference LocalAudio::preference(std::string_view key) const {
  auto it = prefs_.find(key);
  return it != prefs_.end() ? it->second : AudioPreference{};
}

const PluginUser *LocalAudio::find_user(std::uint32_t user) const {
  if (user == view_->local_sess) return nullptr;  // no choice of ours applies to oneself
  auto it = view_->users.find(user);
  return it != view_->users.end() ? &it->second : nullptr;
}

void LocalAudio::send_mute(std::uint32_t user, bool mute) {
  own_mute_at_[user] = clock_();
  send_("mute", user, mute ? 1 : 0);
}

void LocalAudio::store(const std::string &key, AudioPreference pref) {
  // A choice back at the defaults is removed, so the saved object holds only people with a mute or
  // a volume other than 0.
  if (pref == AudioPreference{})
    prefs_.erase(key);
  else
    prefs_[key] = pref;
}

void LocalAudio::save() const {
  if (save_) save_(to_json());
}

void LocalAudio::on_view(std::shared_ptr<const PluginView> next) {
  view_ = std::move(next);
  const PluginView &view = *view_;
  if (!view.local_audio) return;
  const auto now = clock_();
  bool adopted = false;
  for (const auto &[id, user] : view.users) {
    // Sessions in other channels are not marked as served, so their choices go out once they share
    // ours.
    if (user.ch != view.local_ch || id == view.local_sess) continue;
    const std::string key = person_key(user);
    AudioPreference pref = preference(key);
    // The pair is new once per person and session: a reconnect under another session number is
    // served again, later views of the same session are not.
    if (served_.emplace(key, id).second) {
      if (pref.mute) send_mute(id, true);
      if (pref.db != 0) send_("vol", id, pref.db);
    }
    if (held_ && held_(id)) continue;  // the layer's mute, not the player's
    // Until Mumble has echoed a mute we sent, its "local_mute" still shows the old state.
    if (auto sent = own_mute_at_.find(id); sent != own_mute_at_.end()) {
      // For a mute sent at 0 ms, a view at 500 ms is ignored and one at 2000 ms counts again. This
      // also covers a mute sent just above in this same pass.
      if (now - sent->second < OWN_MUTE_GRACE) continue;
      own_mute_at_.erase(sent);
    }
    if (user.local_mute != pref.mute) {
      pref.mute = user.local_mute;
      store(key, pref);
      adopted = true;
    }
  }
  if (adopted) save();
}

void LocalAudio::layer_mute(std::uint32_t user, bool mute) {
  // Leaves the stored preference alone, so the player's own choice survives the layer's mute.
  if (!find_user(user) || !view_->local_audio) return;
  send_mute(user, mute);
}

bool LocalAudio::set_mute(std::uint32_t user, bool mute) {
  const PluginUser *u = find_user(user);
  if (!u || !view_->local_audio) return false;
  const std::string key = person_key(*u);
  AudioPreference pref = preference(key);
  pref.mute = mute;
  store(key, pref);
  send_mute(user, mute);
  save();
  return true;
}

bool LocalAudio::begin_volume_drag(std::uint32_t user) {
  if (!find_user(user) || !view_->local_audio) return false;
  dragging_ = true;
  drag_changed_ = false;
  return true;
}

bool LocalAudio::step_volume(std::uint32_t user, int db) {
  const PluginUser *u = find_user(user);
  if (!u || !view_->local_audio) return false;
  db = std::clamp(db, MIN_DB, MAX_DB);
  const std::string key = person_key(*u);
  AudioPreference pref = preference(key);
  // Slider steps that land on the same dB value send nothing and do not count as a change to save.
  if (pref.db == db) return true;
  pref.db = db;
  store(key, pref);
  send_("vol", user, db);
  if (dragging_)
    drag_changed_ = true;
  else
    save();
  return true;
}

void LocalAudio::end_volume_drag() {
  if (dragging_ && drag_changed_) save();
  dragging_ = false;
  drag_changed_ = false;
}

bool LocalAudio::set_volume(std::uint32_t user, int db) {
  // Closing an open drag first saves its steps and lets step_volume() save this change at once.
  if (dragging_) end_volume_drag();
  return step_volume(user, db);
}

}  // namespace veskar::overlay
