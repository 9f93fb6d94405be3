#include "core/overlay_model.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace veskar::overlay {
namespace {

// ASCII case folding is enough for ordering; names outside ASCII keep their byte order.
std::string fold(const std::string &s) {
  std::string out = s;
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void OverlayModel::refresh(const PluginView &view) {
  view_ = view;
  local_.clear();
  elsewhere_.clear();
  for (const auto &[id, user] : view.users) {
    const bool talking = view.talking.count(id) != 0;
    const bool ws = view.whisper_shout.count(id) != 0;
    if (user.ch == view.local_ch) {
      LocalRow row;
      row.user_id = id;
      row.name = user.name;
      row.person_key = person_key(user);
      row.is_self = id == view.local_sess && view.local_sess != 0;
      row.talking = talking;
      row.whisper_shout = ws;
      row.self_mute = user.self_mute;
      row.self_deaf = user.self_deaf;
      row.local_mute = user.local_mute;
      local_.push_back(std::move(row));
    } else if (talking || ws) {
      ElsewhereRow row;
      row.user_id = id;
      row.name = user.name;
      row.channel_id = user.ch;
      if (auto ch = view.channels.find(user.ch); ch != view.channels.end()) row.channel_name = ch->second;
      row.whisper_shout = ws;
      elsewhere_.push_back(std::move(row));
    }
  }
  std::stable_sort(local_.begin(), local_.end(), [](const LocalRow &a, const LocalRow &b) {
    return std::make_tuple(!a.is_self, fold(a.name), a.user_id) <
           std::make_tuple(!b.is_self, fold(b.name), b.user_id);
  });
  std::stable_sort(elsewhere_.begin(), elsewhere_.end(), [](const ElsewhereRow &a, const ElsewhereRow &b) {
    return std::make_tuple(fold(a.channel_name), fold(a.name), a.user_id) <
           std::make_tuple(fold(b.channel_name), fold(b.name), b.user_id);
  });
  for (const auto &listener : listeners_) listener();
}

std::map<std::string, std::string> OverlayModel::talking_now() const {
  std::map<std::string, std::string> out;
  for (std::uint32_t id : view_.talking) {
    auto user = view_.users.find(id);
    if (user == view_.users.end() || user->second.name.empty()) continue;
    auto ch = view_.channels.find(user->second.ch);
    out[user->second.name] = ch != view_.channels.end() ? ch->second : std::string();
  }
  return out;
}

}  // namespace veskar::overlay
