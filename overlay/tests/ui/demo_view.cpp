#include "demo_view.h"

namespace veskar::overlay::ui {

PluginView demo_view() {
  PluginView v;
  v.plugin_connected = true;
  v.local_audio = true;
  v.local_sess = 1;
  v.local_ch = 10;
  v.channels = {{10, "Raid Night"}, {11, "Lobby"}, {12, "AFK"}};
  v.users[1] = {"Kestrel", 10, true, false, "", false};  // the local user: his own mute is known
  v.users[2] = {"Marrow", 10, false, false, "h-marrow", false};
  v.users[3] = {"Ivy Quill", 10, true, false, "", false};
  v.users[4] = {"Tomas", 10, true, true, "", false};
  v.users[5] = {"Brannock", 10, false, false, "h-bran", true};
  v.users[6] = {"Sable", 10, false, false, "", false};
  v.users[20] = {"Orrin", 11, false, false, "", false};
  v.users[21] = {"Wren", 12, false, false, "", false};
  v.talking = {2, 20};
  v.whisper_shout = {6, 21};
  return v;
}

const std::string *DemoPrefs::nickname(const std::string &key, const std::string &) const {
  const auto it = nicknames.find(key);
  return it != nicknames.end() ? &it->second : nullptr;
}

int DemoPrefs::priority_rank(const std::string &key, const std::string &) const {
  const auto it = priority.find(key);
  return it != priority.end() ? it->second : -1;
}

AudioPreference DemoPrefs::audio(const std::string &key) const {
  const auto it = audio_prefs.find(key);
  return it != audio_prefs.end() ? it->second : audio_default;
}

RowModel rows_for(const PluginView &view, const PersonPrefs &prefs) {
  SpeakTracker tracker;
  tracker.update(view, 0);
  return build_rows(view, Settings{}, prefs, tracker, 0);
}

}  // namespace veskar::overlay::ui
