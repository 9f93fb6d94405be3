#include "core/shared_view.h"

#include <utility>

namespace veskar::overlay {

std::shared_ptr<const PluginView> SharedView::snapshot() const {
  MutexLock lock(mutex_);
  return view_;
}

void SharedView::replace_view(PluginView view) {
  view.plugin_connected = true;
  std::shared_ptr<const PluginView> next = std::make_shared<const PluginView>(std::move(view));
  MutexLock lock(mutex_);
  view_.swap(next);
}  // the old view goes away here, outside the lock, unless a reader still holds it

void SharedView::clear_view() {
  auto empty = std::make_shared<PluginView>();
  std::shared_ptr<const PluginView> old;
  MutexLock lock(mutex_);
  // Keep the path: it only says where the plugin was loaded from, and the deployment wants it even
  // while the plugin is away.
  empty->plugin_path = view_->plugin_path;
  old = std::exchange(view_, std::move(empty));
}

}  // namespace veskar::overlay
