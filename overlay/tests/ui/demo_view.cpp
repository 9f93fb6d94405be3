/*
 * Supplies fixed sample data for the overlay's window: a plugin view, a clan channel tree and the
 * preference lookups that row building asks for. rows_for() runs a view through build_rows() with
 * the given PersonPrefs, so a DemoPrefs has to be filled before that call. The view and the tree
 * are written out here, so every call returns the same data.
 */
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
  // demo_win32.cpp files Marrow's nickname, rank and volume under this same "h-marrow", so both
  // must change together.
  v.users[2] = {"Marrow", 10, false, false, "h-marrow", false};
  v.users[3] = {"Ivy Quill", 10, true, false, "", false};
  v.users[4] = {"Tomas", 10, true, true, "", false};
  v.users[5] = {"Brannock", 10, false, false, "h-bran", true};
  v.users[6] = {"Sable", 10, false, false, "", false};
  v.users[20] = {"Orrin", 11, false, false, "", false};
  v.users[21] = {"Wren", 12, false, false, "", false};
  // These are ids from users: 2 is in the local channel 10, 20 in channel 11; of the whisperers, 6
  // is in 10 and 21 in 12.
  v.talking = {2, 20};
  v.whisper_shout = {6, 21};
  return v;
}

// The pointer leads into the map, so it is valid only while that entry exists.
const std::string *DemoPrefs::nickname(const std::string &key, const std::string &) const {
  const auto it = nicknames.find(key);
  return it != nicknames.end() ? &it->second : nullptr;
}

// -1 stands for no rank, because 0 is a rank in use.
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
  // The tracker takes in the view before build_rows() reads it, both at time 0.
  tracker.update(view, 0);
  return build_rows(view, Settings{}, prefs, tracker, 0);
}

ClanTreePanel demo_clan_tree() {
  using clan::TreeChannel;
  auto member = [](const char *name, const char *hub_name, bool talking = false, bool self = false) {
    return clan::TreePerson{name, "", hub_name, talking, self};
  };
  auto stranger = [](const char *name) { return clan::TreePerson{name, "", "", false, false}; };
  ClanTreePanel p;
  p.state = ClanTreePanel::State::shown;
  p.tree.channels = {TreeChannel{"Raid Night",
                                 {member("Brannock", "bran"), stranger("Ivy Quill"),
                                  member("Kestrel", "kestrel", false, true), member("Marrow", "marrow", true),
                                  member("Sable", "sable")},
                                 true},
                     TreeChannel{"Hill Camp", {member("Dunmore", "dun", true), stranger("Ferris")}, false},
                     TreeChannel{"Lobby", {member("Orrin", "orrin")}, false}};
  p.tree.overlay_only = {"ben", "tala"};
  return p;
}

}  // namespace veskar::overlay::ui
