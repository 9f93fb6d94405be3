// PresenceReporter: the "presence" message the hub gets from the plugin view, sent after each
// connection's start, then only on change and at most twice a second. Names are made fit for the
// hub's limits here (well-formed UTF-8 without control characters, at most 128 bytes; lower-case hex
// hashes; at most 1000 users and channels; one message under 64 KiB), since a report that breaks one
// is dropped whole. Interface thread only; no lock; time comes in as an argument.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/plugin_view.h"

namespace veskar::overlay::clan {

// The report for this view, one JSON text. Without a Mumble connection it says "not on Mumble" (the
// player's last known name, no channel, no users); nullopt when there is no name to report at all.
std::optional<std::string> presence_report(const PluginView &view, const std::string &last_self_name,
                                           const std::string &last_self_hash);

// The player's channel as the report names it (the hub keys the channel's music by it); nothing while
// Mumble is on no server.
std::optional<std::string> presence_channel(const PluginView &view);

// A Mumble name as the hub accepts it; empty when nothing is left.
std::string fit_name(std::string_view name);
// A certificate hash in lower-case hex, or empty when it is not one.
std::string fit_hash(std::string_view hash);

class PresenceReporter {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds MIN_GAP{500};
  static constexpr std::size_t MAX_MESSAGE = 64 * 1024;

  enum class State { not_on_mumble, on_mumble };

  // Every change of the plugin view.
  void on_view(const PluginView &view);
  // A new connection (after the hub's hello): the current report goes out at once.
  void connection_opened();
  void connection_closed() { open_ = false; }
  // The local session changed under us: send the current report again even if it looks the same.
  void refresh() { last_sent_.reset(); }

  // The report to send now, or nullopt when nothing changed or the last one left under MIN_GAP ago.
  std::optional<std::string> take(Time now);
  // When take() will have something, if it is only waiting for the gap; nullopt otherwise.
  std::optional<Time> due() const;

  State state() const { return state_; }

 private:
  std::optional<std::string> current_;
  std::optional<std::string> last_sent_;
  std::optional<Time> sent_at_;
  std::string self_name_, self_hash_;
  State state_ = State::not_on_mumble;
  bool open_ = false;
};

}  // namespace veskar::overlay::clan
