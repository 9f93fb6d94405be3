// SharedView: the latest plugin view, handed from the reader thread to the interface thread. The reader
// replaces the view, any thread takes the current one; mutex_ guards view_ only. A view once handed out
// never changes again.
#pragma once

#include <memory>

#include "core/plugin_view.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay {

class SharedView {
 public:
  // The current view itself, shared and never changed again: the cheap way for the interface thread.
  std::shared_ptr<const PluginView> snapshot() const;

  // Reader side: replace the view by a snapshot's contents (plugin connected set), or empty it after
  // a lost connection (everything back to its default, plugin connected and local audio false).
  void replace_view(PluginView view);
  void clear_view();

 private:
  mutable Mutex mutex_;
  std::shared_ptr<const PluginView> view_ GUARDED_BY(mutex_) = std::make_shared<const PluginView>();
};

}  // namespace veskar::overlay
