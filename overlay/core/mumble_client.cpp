#include "core/mumble_client.h"

#include <utility>

#include "core/plugin_commands.h"

namespace veskar::overlay {

PluginView MumbleClient::view() const {
  return *snapshot();
}

std::shared_ptr<const PluginView> MumbleClient::snapshot() const {
  std::lock_guard lock(mutex_);
  return view_;
}

void MumbleClient::replace_view(PluginView view) {
  view.plugin_connected = true;
  auto next = std::make_shared<const PluginView>(std::move(view));
  std::lock_guard lock(mutex_);
  view_.swap(next);
}  // the old view goes away here, outside the lock, unless a reader still holds it

void MumbleClient::clear_view() {
  auto empty = std::make_shared<PluginView>();
  std::shared_ptr<const PluginView> old;
  std::lock_guard lock(mutex_);
  // Keep the path: it only says where the plugin was loaded from, and the deployment wants it even
  // while the plugin is away.
  empty->plugin_path = view_->plugin_path;
  old = std::exchange(view_, std::move(empty));
}

void MumbleClient::send_plugin_command(std::string_view word, std::uint32_t user, int value) {
  if (commands_) commands_->send(word, user, value);
}

}  // namespace veskar::overlay
