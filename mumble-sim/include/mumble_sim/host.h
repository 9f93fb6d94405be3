// The host's 38-slot function table over a ServerModel, with the bookkeeping tests assert on: faults,
// texts and arrays handed out, calls per slot, local-mute requests, injected failures.
// Table functions run on the main loop; a call from another thread is posted there and gives up after
// 800 ms with error 19, as Mumble does. model_mutex_ guards the model, book_mutex_ the bookkeeping.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mumble_sim/event_loop.h"
#include "mumble_sim/server_model.h"
#include "plugin/mumble_api.h"
#include "veskar/thread_annotations.h"

namespace mumble_sim {

inline constexpr int SLOT_COUNT = 38;
// The table's slot names, in table order.
extern const char *const SLOT_NAMES[SLOT_COUNT];
// The slots the host answers, by their place in the table.
enum class Slot : int {
  free_memory = 0,
  get_active_server_connection = 1,
  is_connection_synchronized = 2,
  get_local_user_id = 3,
  get_user_name = 4,
  get_channel_name = 5,
  get_all_users = 6,
  get_all_channels = 7,
  get_channel_of_user = 8,
  is_user_locally_muted = 11,
  is_local_user_muted = 12,
  is_local_user_deafened = 13,
  get_user_hash = 14,
  request_local_mute = 21,
  log = 36,
};

struct MuteRequest {
  mumble_connection_t connection;
  mumble_userid_t user;
  bool mute;
  bool operator==(const MuteRequest &) const = default;
};

inline constexpr std::chrono::milliseconds API_REQUEST_TIMEOUT{800};

class Host {
 public:
  Host(EventLoop &main, const EventLoop *audio, mumble_plugin_id_t plugin_id);
  ~Host();  // releases what the plugin never handed back
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // A fresh table whose functions answer from this host. Only one Host may be live at a time.
  MumbleAPI_v_1_2_x table() const;
  // A table whose every slot reports a fault: what a stale registration pointer is overwritten with.
  static MumbleAPI_v_1_2_x poisoned_table();

  mumble_plugin_id_t plugin_id() const { return plugin_id_; }
  // From now on the table's functions find no host (they return -2) and another Host may be made;
  // this one stays usable for calls that already found it.
  void detach();

  // The model, read or changed under its lock.
  void with_model(const std::function<void(ServerModel &)> &fn);

  // Every wrong use the plugin made of the table, as readable lines.
  std::vector<std::string> faults() const;
  void add_fault(std::string fault);
  // Texts and arrays handed out and not yet returned through freeMemory, as "slot: what" lines.
  std::vector<std::string> leaks() const;

  int calls(int slot) const { return calls_[slot].load(); }
  int calls(Slot slot) const { return calls(static_cast<int>(slot)); }
  // The lines the plugin wrote to Mumble's log window, in order.
  std::vector<std::string> log_lines() const;
  void record_log(std::string line);
  std::vector<MuteRequest> mute_requests() const;
  // Called after each local-mute request the plugin made (with what the slot returned), on the thread
  // that made it and with no lock of the host held: the program's event log.
  using MuteObserver = std::function<void(const MuteRequest &, mumble_error_t)>;
  void set_mute_observer(MuteObserver observer);
  void notify_mute(const MuteRequest &request, mumble_error_t code);

  // From now on the slot returns `code` without touching its outputs (0 ends the failure).
  void fail(Slot slot, mumble_error_t code);
  // Time each call posted from another thread spends on the main loop: a busy host.
  void set_call_latency(std::chrono::microseconds latency) { latency_us_ = latency.count(); }

  // The table's implementation; public only for the C functions in host.cpp.
  struct Reply {
    mumble_error_t code = MUMBLE_EC_OK;
    bool flag = false;
    int32_t number = 0;
    std::string text;
    std::vector<uint32_t> ids;
  };
  // Counts the call, checks id and thread, applies an injected failure, runs `compute` on the main loop
  // (or posts it there and waits at most 800 ms). The reply's code is what the slot returns.
  Reply dispatch(Slot slot, mumble_plugin_id_t caller, const std::function<Reply(ServerModel &)> &compute);
  const char *hand_out_text(Slot slot, const std::string &text);
  void *hand_out_array(Slot slot, const std::vector<uint32_t> &ids);
  mumble_error_t free_memory(mumble_plugin_id_t caller, const void *pointer);
  mumble_error_t unexpected(int slot, mumble_plugin_id_t caller);
  void record_mute(const MuteRequest &request);

 private:
  mumble_error_t release(const void *pointer);

  EventLoop &main_;
  const EventLoop *audio_;
  const mumble_plugin_id_t plugin_id_;
  std::atomic<int64_t> latency_us_{0};
  std::array<std::atomic<int>, SLOT_COUNT> calls_{};
  std::array<std::atomic<mumble_error_t>, SLOT_COUNT> failures_{};

  veskar::Mutex model_mutex_;
  ServerModel model_ GUARDED_BY(model_mutex_);

  mutable veskar::Mutex book_mutex_;
  std::vector<std::string> faults_ GUARDED_BY(book_mutex_);
  std::map<const void *, Slot> live_ GUARDED_BY(book_mutex_);  // pointer -> slot that handed it out
  // Handed back and not reused since: a second return is a double free.
  std::set<const void *> returned_ GUARDED_BY(book_mutex_);
  std::vector<MuteRequest> mute_requests_ GUARDED_BY(book_mutex_);
  std::vector<std::string> log_lines_ GUARDED_BY(book_mutex_);
  MuteObserver mute_observer_ GUARDED_BY(book_mutex_);
};

}  // namespace mumble_sim
