#include "demo_view.h"

namespace veskar::ui {

ViewData demo_view() {
  ViewData v;
  v.connected = true;
  v.local_audio = true;
  v.local_sess = 1;
  v.local_ch = 10;
  v.channels = {{10, "Raid Night"}, {11, "Lobby"}, {12, "AFK"}};
  v.users[1] = {"Kestrel", 10, false, false, "", false};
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

}  // namespace veskar::ui
