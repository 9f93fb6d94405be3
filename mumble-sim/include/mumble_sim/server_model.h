// The scripted server that the host's function table answers from: channels, users, the local user and
// the local client's own settings. Plain data; the Host guards its one instance with its model mutex.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "plugin/mumble_api.h"

namespace mumble_sim {

struct SimUser {
  std::string name;
  std::string hash;
  mumble_channelid_t channel = 0;
  bool locally_muted = false;  // muted by the local user, in Mumble's own interface or on request
};

struct ServerModel {
  bool connected = false;
  bool synchronized = false;
  mumble_connection_t connection = 0;
  mumble_userid_t local_user = 0;
  bool self_muted = false;
  bool self_deafened = false;
  std::map<mumble_channelid_t, std::string> channels;
  std::map<mumble_userid_t, SimUser> users;
};

}  // namespace mumble_sim
