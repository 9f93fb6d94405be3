/*
 * Turns the binding texts of the settings into system registrations: sync builds the wanted set
 * and, when it has changed, releases the held ids and tries each new binding, while retry goes
 * through those still refused. An attempt leaves its id either in held_ or in refused_, and
 * pending() reads the latter.
 */
#include "ui/core/hotkey_sync.h"

namespace veskar::overlay::ui {

void HotkeyRegistry::sync(const Settings *settings) {
  if (settings == nullptr) return;
  static const Settings defaults;
  std::map<int, std::string> wanted;
  for (const HotkeySpec &key : hotkey_specs) {
    if (const auto parsed = parse_hotkey(settings->*key.binding)) {
      // The canonical text makes the comparison below ignore spelling: going from "Shift+Ctrl+X"
      // to "ctrl+shift+x" registers nothing anew.
      wanted[key.id] = fmt_hotkey(*parsed);
    } else if (synced_ && hotkeys_.count(key.id)) {
      wanted[key.id] = hotkeys_[key.id];
    } else {
      wanted[key.id] = fmt_hotkey(*parse_hotkey(defaults.*key.binding));
    }
  }
  if (synced_ && wanted == hotkeys_) return;
  synced_ = true;
  for (int id : held_) host_.unregister_hotkey(id);
  held_.clear();
  refused_.clear();
  hotkeys_ = std::move(wanted);
  for (const auto &[id, binding] : hotkeys_) try_register(id, true);
}

bool HotkeyRegistry::try_register(int id, bool first_attempt) {
  const std::string &binding = hotkeys_.at(id);
  const auto parsed = parse_hotkey(binding);
  if (parsed && host_.register_hotkey(id, *parsed)) {
    held_.insert(id);
    refused_.erase(id);
    return true;
  }
  // Logged once per binding; the retry timer keeps trying quietly until the holder lets go.
  if (first_attempt) {
    log_("hotkey " + binding + " (id " + std::to_string(id) + "): RegisterHotKey failed, retrying");
  }
  refused_.insert(id);
  return false;
}

void HotkeyRegistry::retry() {
  // A copy, because try_register erases from refused_ on success, which would invalidate the
  // iterator of a loop over the set itself.
  const std::set<int> ids = refused_;
  for (int id : ids) try_register(id, false);
}

void HotkeyRegistry::unregister_all() {
  for (const HotkeySpec &key : hotkey_specs) host_.unregister_hotkey(key.id);
  held_.clear();
  refused_.clear();
}

}  // namespace veskar::overlay::ui
