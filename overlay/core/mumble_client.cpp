#include "core/mumble_client.h"

#include "core/plugin_commands.h"

namespace veskar::overlay {

PluginView MumbleClient::view() const {
  std::lock_guard lock(mutex_);
  return view_;
}

void MumbleClient::replace_view(PluginView view) {
  view.plugin_connected = true;
  std::lock_guard lock(mutex_);
  view_ = std::move(view);
}

void MumbleClient::clear_view() {
  PluginView empty;
  std::lock_guard lock(mutex_);
  // Keep the path: it only says where the plugin was loaded from, and the deployment wants it even
  // while the plugin is away.
  empty.plugin_path = std::move(view_.plugin_path);
  view_ = std::move(empty);
}

void MumbleClient::send_plugin_command(std::string_view word, std::uint32_t user, int value) {
  if (commands_) commands_->send(word, user, value);
}

}  // namespace veskar::overlay
