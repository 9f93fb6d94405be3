/*
 * Reads the plugin's snapshots on a thread of its own and publishes each in the shared view before
 * telling the listener, whose calls therefore arrive on that thread. run() loops over connections
 * and serve() over the snapshots of one, until an error text ends it; the view is then cleared and
 * the pipe reopened after a delay. pipe_ lends the open pipe to stop(), under mutex_, so that a
 * blocked read can be cancelled.
 */
#include "core/plugin_reader.h"

#include <exception>

#include "core/logger.h"

namespace veskar::overlay {

std::optional<std::uint32_t> frame_length(const char bytes[4], std::string &error) {
  const std::uint32_t length = wire::decode_length(reinterpret_cast<const unsigned char *>(bytes));
  // Checked before the length sizes a buffer, so a damaged header cannot ask for more than
  // MAX_SNAPSHOT_BYTES.
  if (length == 0 || length > MAX_SNAPSHOT_BYTES) {
    error = "bad snapshot length " + std::to_string(length);
    return std::nullopt;
  }
  return length;
}

PluginReader::PluginReader(SharedView &view, ReaderListener &listener) : view_(view), listener_(listener) {}

PluginReader::~PluginReader() {
  stop();
}

void PluginReader::start() {
  // A second start is ignored while the thread is unjoined; after stop() the reader can be started
  // again.
  if (thread_.joinable()) return;
  stop_ = false;
  {
    MutexLock lock(mutex_);
    // Reset before the thread exists: a true left from an earlier run would make stop() skip the
    // cancel and hang in join() on a blocked read.
    done_ = false;
  }
  thread_ = std::thread([this] {
    run();
    MutexLock lock(mutex_);
    done_ = true;
    wake_.notify_all();
  });
}

void PluginReader::stop() {
  if (!thread_.joinable()) return;
  MutexLock lock(mutex_);
  stop_ = true;
  wake_.notify_all();
  // A cancel can land just before the reader enters its read; repeat until the thread has left.
  while (!done_) {
    if (pipe_) pipe_->cancel();
    // The wait releases mutex_, which the reader needs to take back pipe_ and to set done_.
    wake_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  }
  lock.unlock();
  thread_.join();
}

bool PluginReader::pause(std::chrono::milliseconds d) {
  MutexLock lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + d;
  // Only stop_ or the deadline ends the pause; other wakes go back to waiting.
  while (!stop_ && wake_.wait_until(lock, until)) {
  }
  return !stop_;
}

void PluginReader::run() {
  while (!stop_) {
    Result<std::unique_ptr<StatePipe>> opened = open_state_pipe();
    if (!opened) {
      // Logged once per outage, not at each retry; a successful open arms it again.
      if (!not_ready_logged_) {
        log_line("plugin pipe not ready (err=" + std::to_string(opened.error().code) +
                 ") \xE2\x80\x94 waiting");
        not_ready_logged_ = true;
      }
      pause(NOT_READY_RETRY);
      continue;
    }
    std::unique_ptr<StatePipe> pipe = std::move(opened).value();
    not_ready_logged_ = false;
    {
      MutexLock lock(mutex_);
      // A stop() that came while the pipe was opening found nothing to cancel, so the reader
      // leaves here before it enters a read.
      if (stop_) return;
      pipe_ = pipe.get();
    }
    log_line("plugin pipe connected");
    const std::string error = serve(*pipe);
    {
      MutexLock lock(mutex_);
      // Taken back before the pipe is destroyed, so stop() cannot cancel one that is gone.
      pipe_ = nullptr;
    }
    pipe.reset();
    // When stopping, the last view stays in place and the listener is not called.
    if (stop_) return;
    log_line("plugin pipe err: " + error);
    view_.clear_view();
    // Makes the next nonzero session count as changed, even if the plugin returns with the same
    // number.
    last_local_sess_ = 0;
    listener_.on_plugin_version("");
    listener_.on_view_changed();
    pause(RECONNECT_DELAY);
  }
}

std::string PluginReader::serve(StatePipe &pipe) {
  bool first = true;
  std::string text;
  std::string error;
  try {
    for (;;) {
      // A snapshot comes as two messages, a 4-byte length and then exactly that many bytes of
      // text.
      char head[4];
      if (Result<void> r = pipe.read_exact(head, sizeof head); !r) return r.error().text;
      const auto length = frame_length(head, error);
      if (!length) return error;
      text.resize(*length);
      if (Result<void> r = pipe.read_exact(text.data(), *length); !r) return r.error().text;
      auto snap = parse_snapshot(text, &error);
      if (!snap) return error;
      if (first) {
        listener_.on_plugin_version(snap->plugin_version);
        first = false;
      }
      // Session and summary are taken from the view now, since v refers to a moved-from object
      // after replace_view().
      const PluginView &v = snap->view;
      const std::uint32_t sess = v.local_sess;
      std::string summary =
          "plugin: local_ch=" + std::to_string(v.local_ch) + " local_sess=" + std::to_string(sess) +
          " users=" + std::to_string(v.users.size()) + " channels=" + std::to_string(v.channels.size());
      view_.replace_view(std::move(snap->view));
      const bool session_changed = sess != last_local_sess_;
      if (session_changed) {
        log_line("local_sess changed to " + std::to_string(sess) +
                 " \xE2\x80\x94 resyncing mute/deaf socket");
        last_local_sess_ = sess;
      }
      // Snapshots that change only who is talking leave the summary equal and add no log line.
      if (summary != last_summary_) {
        log_line(summary);
        last_summary_ = std::move(summary);
      }
      listener_.on_view_changed();
      // After the view's own news, so that the link refreshes itself with the new session in the view.
      if (session_changed) listener_.on_local_session_changed();
      if (stop_) return "stopped";
    }
  } catch (const std::exception &e) {
    // An exception from parsing or from a listener call above ends this connection like a read
    // error; leaving the thread function, it would terminate the process.
    return e.what();
  }
}

}  // namespace veskar::overlay
