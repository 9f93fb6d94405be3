// The overlay's two global hotkeys: which binding each id holds, registering them with the system through
// a small host interface, and retrying a binding the system refused. Lives on the user interface thread
// (the window's hotkey retry timer calls retry()); no locks.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/settings_table.h"
#include "ui/core/hotkey.h"

namespace veskar::overlay::ui {

inline constexpr int HOTKEY_ID = 1;        // switches between click-through and edit mode
inline constexpr int RADIO_HOTKEY_ID = 2;  // opens or closes the music-queue panel
inline constexpr int HOTKEY_RETRY_MS = 3000;
// Esc, held only while edit mode is on: it leaves edit mode. The overlay never takes the keyboard focus,
// so the key is registered like a hotkey; the game has it back as soon as edit mode ends.
inline constexpr int ESCAPE_ID = 3;
inline constexpr Hotkey ESCAPE_KEY{0, 0x1B};

// Each id's setting; its default binding is the settings table's.
struct HotkeySpec {
  int id;
  std::string Settings::*binding;
};
inline const std::array<HotkeySpec, 2> hotkey_specs{{
    {HOTKEY_ID, &Settings::hotkey},
    {RADIO_HOTKEY_ID, &Settings::radio_hotkey},
}};

// What registration needs from the window system. register_hotkey returns false when the system refuses
// (for instance another process holds the combination).
class HotkeyHost {
 public:
  virtual ~HotkeyHost() = default;
  virtual bool register_hotkey(int id, const Hotkey &hotkey) = 0;
  virtual void unregister_hotkey(int id) = 0;
};

class HotkeyRegistry {
 public:
  using Log = std::function<void(const std::string &)>;
  HotkeyRegistry(HotkeyHost &host, Log log) : host_(host), log_(std::move(log)) {}

  // With no settings the registered bindings stay. Otherwise each id takes the binding of its settings
  // key; one that does not parse falls back to the default on the first call and keeps the current binding
  // on later ones. When the resulting set differs from the current one, every id is unregistered before
  // any is registered again, so swapped bindings never collide with themselves.
  void sync(const Settings *settings);

  // Tries the refused bindings again; the window calls it every HOTKEY_RETRY_MS while pending().
  void retry();
  bool pending() const { return !refused_.empty(); }

  // Gives every id back to the system (the window is closing).
  void unregister_all();

  // Id -> canonical binding text that the id holds or is waiting to take.
  const std::map<int, std::string> &hotkeys() const { return hotkeys_; }

 private:
  bool try_register(int id, bool first_attempt);

  HotkeyHost &host_;
  Log log_;
  bool synced_ = false;
  std::map<int, std::string> hotkeys_;
  std::set<int> held_;     // ids the system holds for us
  std::set<int> refused_;  // ids waiting for their retry
};

}  // namespace veskar::overlay::ui
