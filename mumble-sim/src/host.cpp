/*
 * Answers the plugin's calls to Mumble's function table from a scripted server model and keeps a
 * record of how the plugin behaves. A table function finds the live host through a global pointer,
 * then most go through dispatch(), which checks the caller, hops to the main loop and computes a
 * reply under the model mutex. Back on the calling thread, a successful reply is written to the
 * out-parameters, with texts and arrays copied into blocks that are tracked until freeMemory
 * returns them. Faults, mutes, log lines and live blocks sit under a separate book mutex, so they
 * can be recorded from whichever thread made the call.
 */
#include "mumble_sim/host.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace mumble_sim {

// Indexed by the numeric value of Slot and by the numbers in VESKAR_FOR_EACH_SLOT, so all three
// must keep the same order: entry 21 is requestLocalMute here and X(21, requestLocalMute) there. A
// shift would put the wrong name in fault and leak messages.
const char *const SLOT_NAMES[SLOT_COUNT] = {
    "freeMemory",
    "getActiveServerConnection",
    "isConnectionSynchronized",
    "getLocalUserID",
    "getUserName",
    "getChannelName",
    "getAllUsers",
    "getAllChannels",
    "getChannelOfUser",
    "getUsersInChannel",
    "getLocalUserTransmissionMode",
    "isUserLocallyMuted",
    "isLocalUserMuted",
    "isLocalUserDeafened",
    "getUserHash",
    "getServerHash",
    "getUserComment",
    "getChannelDescription",
    "requestLocalUserTransmissionMode",
    "requestUserMove",
    "requestMicrophoneActivationOvewrite",
    "requestLocalMute",
    "requestLocalUserMute",
    "requestLocalUserDeaf",
    "requestSetLocalUserComment",
    "findUserByName",
    "findChannelByName",
    "getMumbleSetting_bool",
    "getMumbleSetting_int",
    "getMumbleSetting_double",
    "getMumbleSetting_string",
    "setMumbleSetting_bool",
    "setMumbleSetting_int",
    "setMumbleSetting_double",
    "setMumbleSetting_string",
    "sendData",
    "log",
    "playSample",
};

namespace {

// The C functions of the table carry no context: they find the one live host here.
std::atomic<Host *> g_host{nullptr};

using Reply = Host::Reply;

// Leaves the other fields at their defaults; ask() does not deliver a failed reply, so they never
// reach the plugin.
Reply failed(mumble_error_t code) {
  Reply r;
  r.code = code;
  return r;
}

// Mumble refuses questions about a connection it does not hold, and most questions before the
// connection is synchronised.
bool bad_connection(const ServerModel &m, mumble_connection_t c, Reply &r, bool need_sync = true) {
  // Tested before synchronisation, so a wrong id is always "not found": with connection 2 open but
  // unsynchronised, asking about 1 gives CONNECTION_NOT_FOUND and asking about 2 gives
  // CONNECTION_UNSYNCHRONIZED.
  if (!m.connected || c != m.connection) {
    r.code = MUMBLE_EC_CONNECTION_NOT_FOUND;
    return true;
  }
  if (need_sync && !m.synchronized) {
    r.code = MUMBLE_EC_CONNECTION_UNSYNCHRONIZED;
    return true;
  }
  return false;
}

Reply flag_reply(bool flag) {
  Reply r;
  r.flag = flag;
  return r;
}

// The result points into the model's map, so it may be used only while the model mutex is held, as
// it is inside a compute function. On null the error code is already in r.
const SimUser *find_user(const ServerModel &m, mumble_userid_t u, Reply &r) {
  auto it = m.users.find(u);
  if (it == m.users.end()) {
    r.code = MUMBLE_EC_USER_NOT_FOUND;
    return nullptr;
  }
  return &it->second;
}

// Null before a Host exists and after detach(); the table functions then answer with no_host() and
// touch nothing else.
Host *host() {
  return g_host.load();
}

mumble_error_t no_host() {
  return MUMBLE_EC_INTERNAL_ERROR;
}

mumble_error_t t_freeMemory(mumble_plugin_id_t id, const void *p) {
  Host *h = host();
  return h ? h->free_memory(id, p) : no_host();
}

// One table call: `compute` runs on the main loop (Host::dispatch) and, when its answer is a success,
// `deliver` writes it to the plugin's out-parameters.
template <class Deliver>
mumble_error_t ask(Slot slot, mumble_plugin_id_t id, const std::function<Reply(ServerModel &)> &compute,
                   Deliver deliver) {
  Host *h = host();
  if (!h) return no_host();
  Reply r = h->dispatch(slot, id, compute);
  // Delivery happens on the calling thread after the hop, not inside compute. A call that timed
  // out therefore never writes to the plugin's out-parameters, which may be gone by the time the
  // main loop gets to it. On an error they are left as they were.
  if (r.code == MUMBLE_EC_OK) deliver(*h, r);
  return r.code;
}

// A question about connection `c`: refused as Mumble refuses it (bad_connection) before `fill` answers.
template <class Fill>
std::function<Reply(ServerModel &)> about(mumble_connection_t c, Fill fill, bool need_sync = true) {
  // Captured by value because dispatch copies this function into the queued work, which can still
  // run after the caller has timed out and returned.
  return [c, fill, need_sync](ServerModel &m) {
    Reply r;
    if (!bad_connection(m, c, r, need_sync)) fill(m, r);
    return r;
  };
}

// A question about user `u` on connection `c`: refused for an unknown user as Mumble refuses it.
template <class Fill>
std::function<Reply(ServerModel &)> about_user(mumble_connection_t c, mumble_userid_t u, Fill fill) {
  // The connection check of about() comes first, so an unknown user on a wrong connection is
  // reported as a connection error.
  return about(c, [u, fill](ServerModel &m, Reply &r) {
    if (const SimUser *user = find_user(m, u, r)) fill(*user, r);
  });
}

auto to_flag(bool *out) {
  return [out](Host &, const Reply &r) { *out = r.flag; };
}

// Text the plugin must give back through freeMemory.
auto to_text(Slot slot, const char **out) {
  // The copy is made only on delivery, so a failed or timed-out question leaves no block for the
  // plugin to release.
  return [slot, out](Host &h, const Reply &r) { *out = h.hand_out_text(slot, r.text); };
}

// An array the plugin must give back through freeMemory, with its length.
template <class Id>
auto to_ids(Slot slot, Id **out, size_t *count) {
  // The block holds 4-byte elements copied from r.ids, so Id must be a 4-byte integer type for the
  // cast to be valid.
  return [slot, out, count](Host &h, const Reply &r) {
    *out = static_cast<Id *>(h.hand_out_array(slot, r.ids));
    *count = r.ids.size();
  };
}

mumble_error_t t_getActiveServerConnection(mumble_plugin_id_t id, mumble_connection_t *out) {
  return ask(
      Slot::get_active_server_connection, id,
      [](ServerModel &m) {
        Reply r;
        // Only the connected flag matters here: the id is given out before synchronisation too,
        // which lets the plugin ask isConnectionSynchronized about it.
        if (!m.connected) return failed(MUMBLE_EC_NO_ACTIVE_CONNECTION);
        r.number = m.connection;
        return r;
      },
      [out](Host &, const Reply &r) { *out = r.number; });
}

mumble_error_t t_isConnectionSynchronized(mumble_plugin_id_t id, mumble_connection_t c, bool *out) {
  // The one question Mumble answers before the connection is synchronised.
  auto synchronized = [](ServerModel &m, Reply &r) { r.flag = m.synchronized; };
  return ask(Slot::is_connection_synchronized, id, about(c, synchronized, false), to_flag(out));
}

mumble_error_t t_getLocalUserID(mumble_plugin_id_t id, mumble_connection_t c, mumble_userid_t *out) {
  // The id travels through the signed number field and is cast back to its own type on delivery.
  return ask(Slot::get_local_user_id, id,
             about(c, [](ServerModel &m, Reply &r) { r.number = static_cast<int32_t>(m.local_user); }),
             [out](Host &, const Reply &r) { *out = static_cast<mumble_userid_t>(r.number); });
}

// getUserName and getUserHash: one text of a known user.
template <Slot S, std::string SimUser::*Text>
mumble_error_t t_userText(mumble_plugin_id_t id, mumble_connection_t c, mumble_userid_t u, const char **out) {
  return ask(S, id, about_user(c, u, [](const SimUser &user, Reply &r) { r.text = user.*Text; }),
             to_text(S, out));
}

mumble_error_t t_getChannelName(mumble_plugin_id_t id, mumble_connection_t c, mumble_channelid_t ch,
                                const char **out) {
  return ask(Slot::get_channel_name, id,
             about(c,
                   [ch](ServerModel &m, Reply &r) {
                     auto it = m.channels.find(ch);
                     if (it == m.channels.end())
                       r.code = MUMBLE_EC_CHANNEL_NOT_FOUND;
                     else
                       r.text = it->second;
                   }),
             to_text(Slot::get_channel_name, out));
}

mumble_error_t t_getAllUsers(mumble_plugin_id_t id, mumble_connection_t c, mumble_userid_t **out,
                             size_t *count) {
  return ask(Slot::get_all_users, id,
             about(c,
                   [](ServerModel &m, Reply &r) {
                     // The map is ordered by key, so ids come out ascending. With no users the
                     // plugin gets a count of 0 and a block it still has to release.
                     for (const auto &[user, _] : m.users) r.ids.push_back(user);
                   }),
             to_ids(Slot::get_all_users, out, count));
}

mumble_error_t t_getAllChannels(mumble_plugin_id_t id, mumble_connection_t c, mumble_channelid_t **out,
                                size_t *count) {
  return ask(Slot::get_all_channels, id,
             about(c,
                   [](ServerModel &m, Reply &r) {
                     for (const auto &[channel, _] : m.channels)
                       r.ids.push_back(static_cast<uint32_t>(channel));
                   }),
             to_ids(Slot::get_all_channels, out, count));
}

mumble_error_t t_getChannelOfUser(mumble_plugin_id_t id, mumble_connection_t c, mumble_userid_t u,
                                  mumble_channelid_t *out) {
  return ask(Slot::get_channel_of_user, id,
             about_user(c, u, [](const SimUser &user, Reply &r) { r.number = user.channel; }),
             [out](Host &, const Reply &r) { *out = r.number; });
}

mumble_error_t t_isUserLocallyMuted(mumble_plugin_id_t id, mumble_connection_t c, mumble_userid_t u,
                                    bool *out) {
  return ask(Slot::is_user_locally_muted, id,
             about_user(c, u, [](const SimUser &user, Reply &r) { r.flag = user.locally_muted; }),
             to_flag(out));
}

// isLocalUserMuted and isLocalUserDeafened: one of the local user's own flags, asked with no connection.
template <Slot S, bool ServerModel::*Flag>
mumble_error_t t_localFlag(mumble_plugin_id_t id, bool *out) {
  // Answered from the model even while disconnected, since these settings belong to the client and
  // not to a server.
  return ask(
      S, id, [](ServerModel &m) { return flag_reply(m.*Flag); }, to_flag(out));
}

mumble_error_t t_requestLocalMute(mumble_plugin_id_t id, mumble_connection_t c, mumble_userid_t u,
                                  bool mute) {
  Host *h = host();
  if (!h) return no_host();
  // Not routed through ask(), because the outcome must be recorded and announced on failure as
  // well as on success.
  Reply r = h->dispatch(Slot::request_local_mute, id, [c, u, mute](ServerModel &m) {
    Reply r;
    if (bad_connection(m, c, r)) return r;
    // Checked before the lookup, so the local user is refused as a target whether or not the users
    // map holds an entry for it.
    if (u == m.local_user) return failed(MUMBLE_EC_INVALID_MUTE_TARGET);
    auto it = m.users.find(u);
    if (it == m.users.end()) return failed(MUMBLE_EC_USER_NOT_FOUND);
    it->second.locally_muted = mute;
    return r;
  });
  // Recorded after the hop, so a request lost to the 800 ms limit is not counted as made.
  if (r.code != MUMBLE_EC_INVALID_PLUGIN_ID && r.code != MUMBLE_EC_API_REQUEST_TIMEOUT)
    h->record_mute({c, u, mute});
  // The observer hears of every outcome, including the timeouts and wrong plugin ids that are kept
  // out of the record. A refusal such as USER_NOT_FOUND is both recorded and announced.
  h->notify_mute({c, u, mute}, r.code);
  return r.code;
}

mumble_error_t t_log(mumble_plugin_id_t id, const char *message) {
  Host *h = host();
  if (!h) return no_host();
  if (!message) {
    h->add_fault("log called without a message");
    return MUMBLE_EC_GENERIC_ERROR;
  }
  std::string line(message);
  // The compute function does nothing; the hop is made so that logging gets the same id check,
  // latency, injected failure and timeout as the other calls. The line is kept only if that
  // succeeds.
  Reply r = h->dispatch(Slot::log, id, [](ServerModel &) { return Reply{}; });
  if (r.code == MUMBLE_EC_OK) h->record_log(std::move(line));
  return r.code;
}

// The slots the plugin has no business calling: each one only reports itself.
template <int S>
struct Unexpected {
  template <class... Args>
  static mumble_error_t call(mumble_plugin_id_t id, Args...) {
    Host *h = host();
    return h ? h->unexpected(S, id) : no_host();
  }
};

// Deduces the argument list from the table member itself, so the stub gets exactly the signature
// of its slot without spelling it out.
template <int S, class R, class... Args>
void set_unexpected(R (*&slot)(mumble_plugin_id_t, Args...)) {
  slot = &Unexpected<S>::template call<Args...>;
}

// A stale registration pointer lands here: the plugin kept Mumble's temporary table.
template <int S>
struct Stale {
  // Needs no particular host and ignores the plugin id: the pointer it was reached through is the
  // fault, whoever calls.
  template <class... Args>
  static mumble_error_t call(mumble_plugin_id_t, Args...) {
    if (Host *h = host())
      h->add_fault(std::string("call through the temporary registration table: ") + SLOT_NAMES[S]);
    return MUMBLE_EC_GENERIC_ERROR;
  }
};

template <int S, class R, class... Args>
void set_stale(R (*&slot)(mumble_plugin_id_t, Args...)) {
  slot = &Stale<S>::template call<Args...>;
}

// clang-format off
// Every slot of the table with its index, for filling a table slot by slot.
#define VESKAR_FOR_EACH_SLOT(X) \
  X(0, freeMemory) \
  X(1, getActiveServerConnection) \
  X(2, isConnectionSynchronized) \
  X(3, getLocalUserID) \
  X(4, getUserName) \
  X(5, getChannelName) \
  X(6, getAllUsers) \
  X(7, getAllChannels) \
  X(8, getChannelOfUser) \
  X(9, getUsersInChannel) \
  X(10, getLocalUserTransmissionMode) \
  X(11, isUserLocallyMuted) \
  X(12, isLocalUserMuted) \
  X(13, isLocalUserDeafened) \
  X(14, getUserHash) \
  X(15, getServerHash) \
  X(16, getUserComment) \
  X(17, getChannelDescription) \
  X(18, requestLocalUserTransmissionMode) \
  X(19, requestUserMove) \
  X(20, requestMicrophoneActivationOvewrite) \
  X(21, requestLocalMute) \
  X(22, requestLocalUserMute) \
  X(23, requestLocalUserDeaf) \
  X(24, requestSetLocalUserComment) \
  X(25, findUserByName) \
  X(26, findChannelByName) \
  X(27, getMumbleSetting_bool) \
  X(28, getMumbleSetting_int) \
  X(29, getMumbleSetting_double) \
  X(30, getMumbleSetting_string) \
  X(31, setMumbleSetting_bool) \
  X(32, setMumbleSetting_int) \
  X(33, setMumbleSetting_double) \
  X(34, setMumbleSetting_string) \
  X(35, sendData) \
  X(36, log) \
  X(37, playSample)
// clang-format on

}  // namespace

Host::Host(EventLoop &main, const EventLoop *audio, mumble_plugin_id_t plugin_id)
    : main_(main), audio_(audio), plugin_id_(plugin_id) {
  Host *expected = nullptr;
  // Published last, once the members above are set, because table functions on other threads can
  // find the host from this moment on.
  if (!g_host.compare_exchange_strong(expected, this)) std::abort();  // one host per process at a time
}

void Host::detach() {
  Host *self = this;
  // Clears the pointer only if it is still this host, so a second detach, as from the destructor,
  // cannot unregister a host created in between.
  g_host.compare_exchange_strong(self, nullptr);
}

Host::~Host() {
  detach();
  // Blocks the plugin never returned are still owned here; whoever wants them reported must call
  // leaks() before destruction.
  for (const auto &[pointer, _] : live_) std::free(const_cast<void *>(pointer));
}

MumbleAPI_v_1_2_x Host::table() const {
  MumbleAPI_v_1_2_x t{};
#define VESKAR_UNEXPECTED(n, name) set_unexpected<n>(t.name);
  // Fills every slot first, then the assignments below replace those that have an answer.
  // Reversing the order would overwrite the real functions with stubs. What stays unassigned, such
  // as sendData, reports a fault when called instead of crashing on a null pointer.
  VESKAR_FOR_EACH_SLOT(VESKAR_UNEXPECTED)
#undef VESKAR_UNEXPECTED
  t.freeMemory = &t_freeMemory;
  t.getActiveServerConnection = &t_getActiveServerConnection;
  t.isConnectionSynchronized = &t_isConnectionSynchronized;
  t.getLocalUserID = &t_getLocalUserID;
  t.getUserName = &t_userText<Slot::get_user_name, &SimUser::name>;
  t.getChannelName = &t_getChannelName;
  t.getAllUsers = &t_getAllUsers;
  t.getAllChannels = &t_getAllChannels;
  t.getChannelOfUser = &t_getChannelOfUser;
  t.isUserLocallyMuted = &t_isUserLocallyMuted;
  t.isLocalUserMuted = &t_localFlag<Slot::is_local_user_muted, &ServerModel::self_muted>;
  t.isLocalUserDeafened = &t_localFlag<Slot::is_local_user_deafened, &ServerModel::self_deafened>;
  t.getUserHash = &t_userText<Slot::get_user_hash, &SimUser::hash>;
  t.requestLocalMute = &t_requestLocalMute;
  t.log = &t_log;
  return t;
}

MumbleAPI_v_1_2_x Host::poisoned_table() {
  MumbleAPI_v_1_2_x t{};
#define VESKAR_STALE(n, name) set_stale<n>(t.name);
  VESKAR_FOR_EACH_SLOT(VESKAR_STALE)
#undef VESKAR_STALE
  return t;
}

void Host::with_model(const std::function<void(ServerModel &)> &fn) {
  // dispatch takes this same mutex to compute an answer, so fn should be short and make no table
  // calls.
  veskar::MutexLock lock(model_mutex_);
  fn(model_);
}

std::vector<std::string> Host::faults() const {
  veskar::MutexLock lock(book_mutex_);
  return faults_;
}

void Host::add_fault(std::string fault) {
  veskar::MutexLock lock(book_mutex_);
  faults_.push_back(std::move(fault));
}

std::vector<std::string> Host::leaks() const {
  veskar::MutexLock lock(book_mutex_);
  std::vector<std::string> out;
  // Blocks still live at this moment, one line each, so a block the plugin is merely still using
  // is listed too.
  for (const auto &[pointer, slot] : live_)
    out.push_back(std::string(SLOT_NAMES[static_cast<int>(slot)]) + ": not handed back");
  return out;
}

std::vector<MuteRequest> Host::mute_requests() const {
  veskar::MutexLock lock(book_mutex_);
  return mute_requests_;
}

void Host::record_mute(const MuteRequest &request) {
  veskar::MutexLock lock(book_mutex_);
  mute_requests_.push_back(request);
}

std::vector<std::string> Host::log_lines() const {
  veskar::MutexLock lock(book_mutex_);
  return log_lines_;
}

void Host::record_log(std::string line) {
  veskar::MutexLock lock(book_mutex_);
  log_lines_.push_back(std::move(line));
}

void Host::set_mute_observer(MuteObserver observer) {
  veskar::MutexLock lock(book_mutex_);
  mute_observer_ = std::move(observer);
}

void Host::notify_mute(const MuteRequest &request, mumble_error_t code) {
  MuteObserver observer;
  {
    veskar::MutexLock lock(book_mutex_);
    // Copied under the lock and called outside it, so the observer can itself call functions that
    // take the book mutex, such as mute_requests(). It runs on the thread that made the request.
    observer = mute_observer_;
  }
  if (observer) observer(request, code);
}

void Host::fail(Slot slot, mumble_error_t code) {
  // Stays in force for later calls until replaced; dispatch treats zero as no failure, so storing
  // MUMBLE_EC_OK switches it off.
  failures_[static_cast<int>(slot)].store(code);
}

Host::Reply Host::dispatch(Slot named, mumble_plugin_id_t caller,
                           const std::function<Reply(ServerModel &)> &compute) {
  const int slot = static_cast<int>(named);
  // Counted before any check, so refused, failed and timed-out calls are included.
  calls_[slot].fetch_add(1);
  if (caller != plugin_id_) {
    add_fault(std::string(SLOT_NAMES[slot]) + " called with plugin id " + std::to_string(caller));
    return failed(MUMBLE_EC_INVALID_PLUGIN_ID);
  }
  // Only noted: the call then goes on and is answered normally, so the plugin's behaviour after
  // the mistake can still be observed.
  if (audio_ && audio_->is_current())
    add_fault(std::string(SLOT_NAMES[slot]) + " called on the audio thread");
  // An injected failure returns before the hop: compute does not run, the model is unchanged and
  // no latency is spent.
  if (mumble_error_t code = failures_[slot].load()) return failed(code);

  // On the main thread the answer is computed in place, without the simulated latency and without
  // a timeout.
  if (main_.is_current()) {
    veskar::MutexLock lock(model_mutex_);
    return compute(model_);
  }
  // Shared with the queued function, which may outlive this call. With a latency of 900000
  // microseconds the caller leaves at the 800 ms limit with a timeout, while the function already
  // started wakes 100 ms later and still writes its reply, and any model change, to memory that
  // exists.
  auto reply = std::make_shared<Reply>();
  const int64_t latency = latency_us_.load();
  const bool done = main_.call(
      [this, reply, compute, latency] {
        // The delay comes before the model lock, so other threads can use the model meanwhile. A
        // latency of 5000 sleeps 5 ms, 250 spins for a quarter of a millisecond, and 0 skips both.
        if (latency >= 1000) {
          std::this_thread::sleep_for(std::chrono::microseconds(latency));
        } else if (latency > 0) {
          // Spent as work on the main thread, as in Mumble: a sleep this short would overshoot it by
          // the system's timer slack several times over.
          const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(latency);
          while (std::chrono::steady_clock::now() < until) {
          }
        }
        veskar::MutexLock lock(model_mutex_);
        *reply = compute(model_);
      },
      API_REQUEST_TIMEOUT);
  if (!done) return failed(MUMBLE_EC_API_REQUEST_TIMEOUT);
  return *reply;
}

const char *Host::hand_out_text(Slot slot, const std::string &text) {
  // One byte more for the terminator, so an empty text still yields a distinct block that has to
  // be returned.
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (!copy) std::abort();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  veskar::MutexLock lock(book_mutex_);
  live_[copy] = slot;
  // malloc may reuse an address released earlier. Without this, the set would still list a live
  // block as returned.
  returned_.erase(copy);
  return copy;
}

void *Host::hand_out_array(Slot slot, const std::vector<uint32_t> &ids) {
  // An empty array is still a block of its own, which the plugin must hand back like any other.
  void *copy = std::malloc(ids.empty() ? 1 : ids.size() * sizeof(uint32_t));
  if (!copy) std::abort();
  if (!ids.empty()) std::memcpy(copy, ids.data(), ids.size() * sizeof(uint32_t));
  veskar::MutexLock lock(book_mutex_);
  live_[copy] = slot;
  returned_.erase(copy);
  return copy;
}

mumble_error_t Host::release(const void *pointer) {
  veskar::MutexLock lock(book_mutex_);
  auto it = live_.find(pointer);
  // Null lands here as well: it is never in live_, since a failed allocation aborts, and is
  // reported as an unknown pointer.
  if (it == live_.end()) {
    faults_.push_back(returned_.count(pointer) ? "freeMemory: pointer handed back twice"
                                               : "freeMemory: unknown pointer");
    return MUMBLE_EC_POINTER_NOT_FOUND;
  }
  live_.erase(it);
  // The address is remembered after the free only to tell a second release from a pointer that was
  // never handed out; it is not read through.
  returned_.insert(pointer);
  std::free(const_cast<void *>(pointer));
  return MUMBLE_EC_OK;
}

mumble_error_t Host::free_memory(mumble_plugin_id_t caller, const void *pointer) {
  calls_[static_cast<int>(Slot::free_memory)].fetch_add(1);
  if (caller != plugin_id_) {
    add_fault("freeMemory called with plugin id " + std::to_string(caller));
    return MUMBLE_EC_INVALID_PLUGIN_ID;
  }
  if (audio_ && audio_->is_current()) add_fault("freeMemory called on the audio thread");
  // Waits for nothing on the main thread, so releasing a block from inside an event callback
  // cannot time out.
  if (main_.is_current()) return release(pointer);
  // Posted like every other call: a release lost to the 800 ms limit stays a leak, as in Mumble.
  auto result = std::make_shared<mumble_error_t>(MUMBLE_EC_OK);
  const bool done = main_.call([this, pointer, result] { *result = release(pointer); }, API_REQUEST_TIMEOUT);
  return done ? *result : MUMBLE_EC_API_REQUEST_TIMEOUT;
}

mumble_error_t Host::unexpected(int slot, mumble_plugin_id_t caller) {
  calls_[slot].fetch_add(1);
  // Reported whatever the plugin id is, and answered on the calling thread with no hop to the main
  // loop.
  add_fault(std::string("unexpected call to ") + SLOT_NAMES[slot] + " (plugin id " + std::to_string(caller) +
            ")");
  return MUMBLE_EC_GENERIC_ERROR;
}

}  // namespace mumble_sim
