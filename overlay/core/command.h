// What the user asks for in the window (a person's mute, volume, priority or nickname, the window's
// place, the music panel's settings), as values the window hands to the application object, which
// carries them out. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace veskar::overlay {

struct MuteCommand {
  std::uint32_t user = 0;
  bool mute = false;
};
// A slider step (done false: part of a drag, the file is written when it ends), or a one-shot change
// or the end of a drag (done true).
struct VolumeCommand {
  std::uint32_t user = 0;
  int db = 0;
  bool done = false;
};
struct PriorityCommand {
  std::uint32_t user = 0;
  bool on = false;
};
struct NicknameCommand {
  std::uint32_t user = 0;
  std::string text;  // empty removes the nickname
};
// The window was dragged: its rows now start at (x, y).
struct MoveCommand {
  int x = 0;
  int y = 0;
};

// The music panel changed its own settings (only keys of the music panel are taken; done false: part
// of a slide of the volume, the file is written when it ends).
struct MusicSettingsCommand {
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  bool done = true;
};

using Command = std::variant<MuteCommand, VolumeCommand, PriorityCommand, NicknameCommand, MoveCommand,
                             MusicSettingsCommand>;

}  // namespace veskar::overlay
