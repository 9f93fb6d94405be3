/*
 * Turns one plugin view into two sorted row lists. Everyone in the local channel gets a row, while
 * people elsewhere get one only as long as they talk, whisper or shout. refresh() keeps the view
 * it was given, so talking_now() answers from the same snapshot as the rows.
 */
#include "core/overlay_model.h"

#include <algorithm>
#include <cctype>

namespace veskar::overlay {
namespace {

// ASCII case folding is enough for ordering; names outside ASCII keep their byte order.
std::string fold(const std::string &s) {
  std::string out = s;
  // tolower() is undefined for negative values, which bytes outside ASCII can be as plain char.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void OverlayModel::refresh(std::shared_ptr<const PluginView> next) {
  view_ = std::move(next);
  // The view is read at once, so refresh() must not be given a null pointer.
  const PluginView &view = *view_;
  local_.clear();
  elsewhere_.clear();
  // Sort keys are made once per row, not once per comparison.
  std::vector<std::string> local_keys, far_keys;
  for (const auto &[id, user] : view.users) {
    const bool talking = view.talking.count(id) != 0;
    const bool ws = view.whisper_shout.count(id) != 0;
    if (user.ch == view.local_ch) {
      LocalRow row;
      row.user_id = id;
      row.name = user.name;
      row.person_key = person_key(user);
      // Session 0 never counts as the local user, even if a user has id 0.
      row.is_self = id == view.local_sess && view.local_sess != 0;
      row.talking = talking;
      row.whisper_shout = ws;
      row.self_mute = user.self_mute;
      row.self_deaf = user.self_deaf;
      row.local_mute = user.local_mute;
      local_keys.push_back(fold(user.name));
      local_.push_back(std::move(row));
    } else if (talking || ws) {
      ElsewhereRow row;
      row.user_id = id;
      row.name = user.name;
      row.channel_id = user.ch;
      if (auto ch = view.channels.find(user.ch); ch != view.channels.end()) row.channel_name = ch->second;
      row.whisper_shout = ws;
      std::string key = fold(row.channel_name);
      // The zero byte sorts below all others, so the channel name decides first: "ab" with "z"
      // stays before "abc" with "a", where plain joining would compare "abz" with "abca" and swap
      // them.
      key += '\0';
      key += fold(user.name);
      far_keys.push_back(std::move(key));
      elsewhere_.push_back(std::move(row));
    }
  }
  // Users arrive in id order, so a stable sort by the key leaves ties in id order.
  auto sort_rows = [](auto &rows, const std::vector<std::string> &keys, auto first) {
    // Indices are sorted instead of rows, because the keys sit in a parallel vector and a moved
    // row would lose its key.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const bool fa = first(rows[a]), fb = first(rows[b]);
      if (fa != fb) return fa;
      return keys[a] < keys[b];
    });
    std::remove_reference_t<decltype(rows)> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
  };
  sort_rows(local_, local_keys, [](const LocalRow &r) { return r.is_self; });
  sort_rows(elsewhere_, far_keys, [](const ElsewhereRow &) { return false; });
  // Listeners run last and so find both lists complete. A listener must not add another one here,
  // since that can reallocate the vector being walked.
  for (const auto &listener : listeners_) listener();
}

std::map<std::string, std::string> OverlayModel::talking_now() const {
  std::map<std::string, std::string> out;
  for (std::uint32_t id : view_->talking) {
    auto user = view_->users.find(id);
    if (user == view_->users.end() || user->second.name.empty()) continue;
    auto ch = view_->channels.find(user->second.ch);
    // Names are the map's keys: two talkers with the same name share one entry, and the one met
    // last sets the channel.
    out[user->second.name] = ch != view_->channels.end() ? ch->second : std::string();
  }
  return out;
}

}  // namespace veskar::overlay
