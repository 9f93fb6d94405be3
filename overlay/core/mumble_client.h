// MumbleClient: the shared plugin view and the way the rest of the application talks to Mumble.
// The reader thread replaces the view, any thread reads a copy; the client lock (mutex_) guards
// view_ only. Commands go to PluginCommands, which never blocks the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/plugin_view.h"

namespace veskar::overlay {

class PluginCommands;

class MumbleClient {
 public:
  explicit MumbleClient(PluginCommands *commands = nullptr) : commands_(commands) {}

  // A copy of the current view, taken under the client lock.
  PluginView view() const;
  // The current view itself, shared and never changed again: the cheap way for the interface thread.
  std::shared_ptr<const PluginView> snapshot() const;

  // Reader side: replace the view by a snapshot's contents (plugin connected set), or empty it after
  // a lost connection (everything back to its default, plugin connected and local audio false).
  void replace_view(PluginView view);
  void clear_view();

  // "mute" / "vol" to the plugin; passed on to PluginCommands::send. No-op without a sender.
  void send_plugin_command(std::string_view word, std::uint32_t user, int value);

 private:
  PluginCommands *commands_;
  mutable std::mutex mutex_;
  std::shared_ptr<const PluginView> view_ = std::make_shared<const PluginView>();
};

}  // namespace veskar::overlay
