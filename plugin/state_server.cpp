#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "events.h"
#include "host_calls.h"
#include "snapshot.h"
#include "workers.h"

namespace veskar::plugin {

using std::chrono::milliseconds;

void poll_self_state(PluginState &st) {
  if (!host_ready(st)) return;
  UserId local = 0;
  {
    MutexLock lock(st.state_mutex);
    local = st.local_session;
  }
  if (local == 0) return;
  if (!st.running.load()) return;
  const bool muted = host_local_user_muted(st);
  if (!st.running.load()) return;
  const bool deafened = host_local_user_deafened(st);
  MutexLock lock(st.state_mutex);
  if (muted) {
    st.self_muted.insert(local);
  } else {
    st.self_muted.erase(local);
  }
  if (deafened) {
    st.self_deafened.insert(local);
  } else {
    st.self_deafened.erase(local);
  }
}

void refresh_locally_muted(PluginState &st) {
  if (!host_ready(st)) return;
  mumble_connection_t conn = 0;
  std::set<UserId> in_channel;
  {
    MutexLock lock(st.state_mutex);
    if (!st.connected || st.local_session == 0) return;
    const auto local = st.user_channel.find(st.local_session);
    if (local == st.user_channel.end()) return;
    conn = st.connection;
    for (const auto &[user, channel] : st.user_channel) {
      if (channel == local->second && user != st.local_session) in_channel.insert(user);
    }
  }
  std::set<UserId> muted;
  for (UserId user : in_channel) {
    // A stop abandons the refresh and keeps the old set rather than replace it by a partial one.
    if (!st.running.load()) return;
    if (host_user_locally_muted(st, conn, user)) muted.insert(user);
  }
  MutexLock lock(st.state_mutex);
  st.locally_muted = std::move(muted);
}

void late_sync_probe(PluginState &st) {
  bool connected = false;
  mumble_connection_t conn = 0;
  {
    MutexLock lock(st.state_mutex);
    if (!st.user_channel.empty()) return;
    connected = st.connected;
    conn = st.connection;
  }
  if (!host_ready(st) || !st.late_sync_pending.load()) return;
  if (!connected) {
    if (!st.running.load()) return;
    const auto active = host_active_connection(st);
    if (!active) return;
    conn = *active;
  }
  if (!st.running.load()) return;
  const auto local = host_local_user_id(st, conn);
  if (!local) return;
  {
    MutexLock lock(st.state_mutex);
    if (st.local_session == 0) st.local_session = *local;
    st.connection = conn;
    st.connected = true;
  }
  if (!st.running.load()) return;
  synchronize(st, conn, Caller::worker);
  bool filled = false;
  {
    MutexLock lock(st.state_mutex);
    filled = !st.user_channel.empty();
  }
  if (filled) st.late_sync_pending.exchange(false);
}

namespace {

using Clock = std::chrono::steady_clock;

// The fifth pass's questions to Mumble: each one waits for Mumble's main thread, and with a hundred
// people in the channel they take a noticeable part of a pass (10-15 ms in a real client).
void fifth_pass_work(PluginState &st) {
  refresh_locally_muted(st);
  late_sync_probe(st);
}

// How long before the end of a pause the fifth pass's questions are asked, from what they took last
// time, with room for a slower round; never more than the pause itself.
milliseconds fifth_pass_lead(Clock::duration last) {
  const auto lead = std::chrono::duration_cast<milliseconds>(last + last / 2) + milliseconds(2);
  return std::min(lead, milliseconds(100));
}

}  // namespace

bool accept_client(const PluginState &st, PipeServer &pipe, PipeKind kind, const StopSignal &stop) {
  if (!pipe.create()) {
    if (pipe.name_newly_taken())
      host_log(st, "Veskar: another program holds the pipe " + std::string(wire::windows_pipe_path(kind)) +
                       "; the Veskar overlay cannot connect until that program ends.");
    stop.wait(milliseconds(500));
    return false;
  }
  if (!pipe.wait_for_client()) {
    pipe.close(false);
    stop.wait(milliseconds(200));
    return false;
  }
  return true;
}

void serve_state_pipe(PluginState &st, const StopSignal &stop) {
  if (!st.running.load()) return;
  PipeServer pipe(PipeKind::state, stop);
  // What the last fifth-pass work took; kept across clients, as it depends on Mumble, not on them.
  Clock::duration fifth_pass_took{};
  for (;;) {
    if (accept_client(st, pipe, PipeKind::state, stop)) {
      int pass = 0;
      bool fifth_pass_done = false;  // asked at the end of the pause before the fifth pass
      while (st.running.load()) {
        poll_self_state(st);
        if (pass < 4) {
          ++pass;
        } else {
          if (!fifth_pass_done) fifth_pass_work(st);
          pass = 0;
        }
        fifth_pass_done = false;
        std::string text;
        {
          MutexLock lock(st.state_mutex);
          text = build_snapshot(st);
        }
        const bool sent = send_snapshot(
            [&](const void *data, size_t size) { return pipe.write_message(data, size); }, text);
        if (!sent) break;
        // The pause is 100 ms from this snapshot whatever happens in it. Before a fifth pass its questions
        // to Mumble are asked in the last part of the pause, so that its snapshot, which shows their
        // answers, is not late by what they took: a talking event just after this snapshot would
        // otherwise wait that much longer to be shown.
        const auto resume = Clock::now() + milliseconds(100);
        if (pass == 4) {
          const auto wait = std::chrono::duration_cast<milliseconds>(resume - Clock::now()) -
                            fifth_pass_lead(fifth_pass_took);
          if (!stop.wait(std::max(wait, milliseconds(0))) && st.running.load()) {
            const auto began = Clock::now();
            fifth_pass_work(st);
            fifth_pass_took = Clock::now() - began;
            fifth_pass_done = true;
          }
        }
        const auto left = std::chrono::ceil<milliseconds>(resume - Clock::now());
        if (left > milliseconds(0)) stop.wait(left);
      }
      pipe.close(true);
    }
    if (!st.running.load()) return;
  }
}

}  // namespace veskar::plugin
