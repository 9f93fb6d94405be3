// OverlayModel: the two lists the window draws, derived from a PluginView. Lives on the interface
// thread: refresh() rebuilds the rows and calls the view-changed callbacks there; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/plugin_view.h"

namespace veskar::overlay {

// One person in the local user's channel.
struct LocalRow {
  std::uint32_t user_id = 0;
  std::string name;
  std::string person_key;
  bool is_self = false;
  bool talking = false;
  bool whisper_shout = false;  // whispering or shouting to us
  bool self_mute = false;
  bool self_deaf = false;
  bool local_mute = false;

  bool operator==(const LocalRow &) const = default;
};

// One person talking (or whispering, shouting) in another channel.
struct ElsewhereRow {
  std::uint32_t user_id = 0;
  std::string name;
  std::uint32_t channel_id = 0;
  std::string channel_name;  // empty when the plugin does not know the channel's name
  bool whisper_shout = false;

  bool operator==(const ElsewhereRow &) const = default;
};

class OverlayModel {
 public:
  using Listener = std::function<void()>;

  // Rebuilds the rows from the view and tells every listener, in the order they were added.
  void refresh(std::shared_ptr<const PluginView> view);
  void refresh(const PluginView &view) { refresh(std::make_shared<const PluginView>(view)); }

  const PluginView &view() const { return *view_; }
  // Local channel: the local user first, then everyone else by name (case-insensitive), then id.
  const std::vector<LocalRow> &local_rows() const { return local_; }
  // Elsewhere: by channel name, then by name, then id. Only people with a users entry are listed.
  const std::vector<ElsewhereRow> &elsewhere_rows() const { return elsewhere_; }
  // Who is talking right now, as name -> channel name: what talk-time statistics are fed with.
  std::map<std::string, std::string> talking_now() const;

  void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }

 private:
  std::shared_ptr<const PluginView> view_ = std::make_shared<const PluginView>();
  std::vector<LocalRow> local_;
  std::vector<ElsewhereRow> elsewhere_;
  std::vector<Listener> listeners_;
};

}  // namespace veskar::overlay
