/*
 * Runs the hub connection, the linking flow, the presence reports and the pushes as one state
 * machine on the interface thread. Transport callbacks, token store results and the timer all come
 * in through post(), so the state itself needs no lock. ws_gen_ numbers the connections and
 * flow_gen_ the linking attempts; an answer carrying an older number is dropped. A loaded or
 * freshly stored token leads to connect(), the hub's Hello opens the traffic, and on_closed()
 * either plans the next attempt or unlinks. schedule() hands the worker the earliest deadline, and
 * tick() acts on those that are due.
 */
#include "core/clan/clan_link.h"

#include <deque>
#include <initializer_list>
#include <string_view>
#include <thread>
#include <variant>

#include "core/clan/hub_messages.h"
#include "core/clan/url.h"
#include "core/i18n/tr.h"
#include "core/overloaded.h"
#include "veskar/thread_annotations.h"

namespace veskar::overlay::clan {

// One thread for what must not run on the interface thread: the token store's calls, in order, and the
// link's one timer, which sleeps until the next deadline (none while idle and linked: no wake-ups at
// all). mutex_ guards the queue, the deadline and the stop flag.
class ClanWorker {
 public:
  // on_due is called on the worker's thread with mutex_ released, so it may use job() or wake_at()
  // without a deadlock.
  explicit ClanWorker(std::function<void()> on_due)
      : on_due_(std::move(on_due)), thread_([this] { run(); }) {}
  // Runs the jobs still queued (a token to forget must be forgotten), then ends.
  ~ClanWorker() {
    {
      // stop_ is set under the lock so that run() cannot find it false and then miss the
      // notification before it begins to wait.
      MutexLock lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void job(std::function<void()> fn) {
    {
      MutexLock lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    wake_.notify_all();
  }
  void wake_at(std::optional<std::chrono::steady_clock::time_point> at) {
    {
      MutexLock lock(mutex_);
      // An unchanged deadline needs no wake-up. run() clears due_ when it fires, so the same time
      // given again afterwards counts as new and is not lost here.
      if (at == due_) return;
      due_ = at;
    }
    wake_.notify_all();
  }

 private:
  void run() {
    MutexLock lock(mutex_);
    for (;;) {
      // Jobs come before the test of stop_, which is what empties the queue before the thread
      // ends. A deadline still open at that moment is dropped.
      if (!jobs_.empty()) {
        auto fn = std::move(jobs_.front());
        jobs_.pop_front();
        // The lock is released while the job runs; otherwise a slow store call would block the
        // interface thread in job() or wake_at().
        lock.unlock();
        fn();
        lock.lock();
        continue;
      }
      if (stop_) return;
      if (due_ && std::chrono::steady_clock::now() >= *due_) {
        // Cleared before the call, so one deadline fires once. The tick that follows sets the next
        // one through schedule().
        due_.reset();
        lock.unlock();
        on_due_();
        lock.lock();
        continue;
      }
      // Whatever ends the wait, a spurious wake-up included, the loop goes round and tests the
      // queue, the stop flag and the deadline afresh.
      if (due_)
        wake_.wait_until(lock, *due_);
      else
        wake_.wait(lock);
    }
  }

  std::function<void()> on_due_;
  Mutex mutex_;
  CondVar wake_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  std::optional<std::chrono::steady_clock::time_point> due_ GUARDED_BY(mutex_);
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last: it uses everything above
};

namespace {

// Joins pieces into one text (GCC 12 misreads literal + temporary as overlapping copies).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// store_ and backoff_ read from options_, the member, because the parameter has been moved from.
// This relies on the class declaring options_ before both.
ClanLink::ClanLink(ClanServices services, std::unique_ptr<Transport> transport, ClanLinkOptions options)
    : services_(std::move(services)),
      options_(std::move(options)),
      transport_(std::move(transport)),
      store_(std::make_unique<TokenStore>(options_.token_store)),
      backoff_(options_.random),
      pushes_([this](const std::string &key) { return services_.own_mute && services_.own_mute(key); }) {
  if (!options_.unix_now) options_.unix_now = system_unix_now;
  // The outer function runs on the worker's thread and does nothing but post; tick() itself runs
  // on the interface thread.
  worker_ = std::make_unique<ClanWorker>([this] { post([this] { tick(); }); });
}

ClanLink::~ClanLink() {
  stop();
}

void ClanLink::post(std::function<void()> fn) {
  // stop() resets alive_, so a function delivered later finds the weak pointer expired and does
  // not touch this object. The test holds for the whole of fn() because stop() runs on the same
  // thread. Other threads copy weak_alive_, which stays constant, and not alive_, which stop()
  // changes.
  services_.post([alive = weak_alive_, fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

void ClanLink::changed() {
  if (services_.changed) services_.changed();
}

void ClanLink::start() {
  if (stopped_) return;
  const ClanAccount account = services_.account();
  hub_address_ = account.hub_address;
  member_ = account.member;
  clan_ = account.clan;
  if (hub_address_.empty() || account.token_value.empty()) return;
  linked_ = true;
  message_ = i18n::tr("clan.connecting");
  // The load may take long enough for unlink() to come first. The number then makes its result
  // stale, so a forgotten token does not return to token_.
  const std::uint64_t gen = ++flow_gen_;
  worker_->job([this, gen, value = account.token_value] {
    std::string error;
    auto token = store_->load(value, error);
    post([this, gen, token = std::move(token), error] {
      if (gen != flow_gen_) return;  // linked again or unlinked meanwhile
      if (!token) {
        services_.log(cat({"clan link: the stored token cannot be read: ", error}));
        message_ = i18n::tr("clan.stored_unreadable");
        linked_ = false;
        changed();
        return;
      }
      token_ = *token;
      connect();
      changed();
    });
  });
}

void ClanLink::stop() {
  if (stopped_) return;
  stopped_ = true;
  // The order matters. alive_ goes first, so whatever is posted during the shutdown is ignored.
  // The worker goes last but before store_, which is a member and still exists: the worker's
  // destructor runs the queued jobs, and those use the store.
  alive_.reset();
  ws_.reset();
  transport_.reset();
  worker_.reset();
}

// --- the connection ---------------------------------------------------------------------------------

void ClanLink::connect() {
  // This attempt uses up the deadline. Left set, it would lie in the past, and each tick() would
  // tear down the socket and connect again.
  reconnect_at_.reset();
  ws_.reset();
  greeted_ = false;
  const auto url = hub_url(hub_address_, "/ws/overlay", true);
  if (!url || !token_) {
    message_ = i18n::tr("clan.bad_address");
    return;
  }
  // Events of the previous socket may still be queued on the interface thread. The handlers
  // compare this number and drop them, so an old close cannot end the new connection.
  const std::uint64_t gen = ++ws_gen_;
  WebSocketOptions ws_options;
  ws_options.bearer = *token_;
  WebSocketEvents events;
  events.opened = [this, gen] { post([this, gen] { on_open(gen); }); };
  events.text = [this, gen](std::string text) {
    post([this, gen, text = std::move(text)] { on_text(gen, text); });
  };
  events.closed = [this, gen](WebSocketEnd end) {
    post([this, gen, end = std::move(end)] { on_closed(gen, end); });
  };
  ws_ = transport_->connect(url_text(*url), std::move(ws_options), std::move(events));
}

void ClanLink::on_open(std::uint64_t gen) {
  if (gen != ws_gen_) return;
  // Kept for on_closed(), which works out how long the connection lasted. Nothing is sent yet: the
  // senders wait for greeted_, which the Hello sets.
  opened_at_ = std::chrono::steady_clock::now();
}

void ClanLink::on_text(std::uint64_t gen, const std::string &text) {
  if (gen != ws_gen_ || !ws_) return;
  std::visit(Overloaded{
                 [&](const hub::Hello &h) {
                   // Set before the rest of this branch, because send_presence() below sends only
                   // on a greeted connection.
                   greeted_ = true;
                   if (services_.hub_connection) services_.hub_connection(token_);
                   // An empty field keeps the name known so far.
                   if (!h.member.empty()) member_ = h.member;
                   if (!h.clan.empty()) clan_ = h.clan;
                   ClanAccount account = services_.account();
                   // The account is saved only when the hub gives another member or clan, not on
                   // every reconnect.
                   if (account.member != member_ || account.clan != clan_) {
                     account.member = member_;
                     account.clan = clan_;
                     services_.save_account(account);
                   }
                   message_ = linked_label(member_, clan_);
                   services_.log(cat({"clan link: connected to ", hub_address_, " as ", member_}));
                   // The hub now sends every push in force; those it does not are over at "synced".
                   pushes_.begin_sync();
                   presence_.connection_opened();
                   send_presence();
                   // A new connection knows nothing of the last one's subscription.
                   if (tree_open_ && ws_) ws_->send_text(subscribe_tree_message(true));
                   changed();
                 },
                 [&](const hub::Push &p) {
                   services_.log(cat({"clan link: push ", std::to_string(p.push.id), " by ", p.push.by}));
                   pushes_.add(p.push);
                   apply_pushes();
                 },
                 [&](const hub::Lift &l) {
                   services_.log(cat({"clan link: lift ", std::to_string(l.id)}));
                   pushes_.lift(l.id);
                   apply_pushes();
                 },
                 [&](const hub::Synced &) {
                   pushes_.end_sync();
                   apply_pushes();
                 },
                 [&](const hub::Tree &t) {
                   if (!tree_open_) return;  // sent before the hub read our "off"
                   ClanTree next = parse_clan_tree(t.tree);
                   // The same tree sent again causes no redraw.
                   if (tree_ && *tree_ == next) return;
                   tree_ = std::move(next);
                   changed();
                 },
                 [&](const hub::Error &e) {
                   services_.log(cat({"clan link: the hub says ", e.code, ": ", e.detail}));
                 },
                 [&](const auto &) {},
             },
             parse_hub_message(text));
  // Comes after the visit, so the receiver gets the Hello too and has already been told of the
  // connection by then. Texts before the Hello are not passed on.
  if (greeted_ && ws_ && services_.hub_text) services_.hub_text(text);
}

void ClanLink::hub_down() {
  if (services_.hub_connection) services_.hub_connection(std::nullopt);
}

void ClanLink::send_hub(std::string text) {
  // Without a greeted connection the text is dropped, not queued. The sender can follow the
  // connection through hub_connection.
  if (ws_ && greeted_) ws_->send_text(std::move(text));
}

void ClanLink::on_closed(std::uint64_t gen, const WebSocketEnd &end) {
  if (gen != ws_gen_) return;
  ws_.reset();
  // hub_connection hears of a connection only at the Hello, so an end before the Hello is not
  // announced either.
  const bool was_greeted = std::exchange(greeted_, false);
  if (was_greeted) hub_down();
  presence_.connection_closed();
  tree_.reset();  // no longer live: the panel waits for the next connection's
  services_.log(cat({"clan link: connection ended: ", end.reason}));
  // The 401 answers the opening request, the two close codes end a socket already open. Trying
  // again with the same token would not help, so the link is given up and no retry is planned.
  if (end.http_status == 401 || end.close_code == CLOSE_UNLINKED || end.close_code == CLOSE_DISABLED) {
    lost();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Must come before next_delay(): a connection that held long enough restarts the sequence, and
  // the delay drawn next should already profit from that.
  if (end.opened) backoff_.connection_ended(std::chrono::duration_cast<Backoff::Duration>(now - opened_at_));
  const auto delay = backoff_.next_delay();
  reconnect_at_ = now + delay;
  // For the message only; the timer keeps the exact delay. 2600 ms is shown as 3, and the lower
  // bound keeps a 0 out of the text.
  const long long seconds = std::max<long long>(1, std::chrono::round<std::chrono::seconds>(delay).count());
  message_ = i18n::tr("clan.retrying", {{"seconds", std::to_string(seconds)}});
  // The pushes stay in force meanwhile: the next connection's sync confirms or lifts them.
  schedule();
  if (was_greeted || end.opened) changed();
}

void ClanLink::lost() {
  // Built first, because forget_token() clears clan_.
  notice_ = unlinked_notice(clan_);
  services_.log(cat({"clan link: ", notice_}));
  forget_token();
  message_ = notice_;
  changed();
}

void ClanLink::forget_token() {
  // Makes a token load or a linking answer still on its way stale.
  ++flow_gen_;
  ClanAccount account = services_.account();
  // The job gets its own copy of the value, since the account is cleared right below. The worker
  // keeps the order, so the token is forgotten after any store call queued earlier. The hub
  // address stays in the account.
  if (!account.token_value.empty())
    worker_->job([this, value = account.token_value] { store_->forget(value); });
  account.token_value.clear();
  account.member.clear();
  account.clan.clear();
  services_.save_account(account);
  linked_ = false;
  token_.reset();
  ws_.reset();
  // Dropping the socket does not recall events already posted. With the new number they are
  // ignored, so the old socket's end does not plan a reconnect.
  ++ws_gen_;
  greeted_ = false;
  reconnect_at_.reset();
  backoff_.reset();
  presence_.connection_closed();
  // When a greeted connection ends with a refused token, on_closed() has already called this, so
  // hub_connection must accept an empty value twice in a row.
  hub_down();
  member_.clear();
  clan_.clear();
  tree_.reset();
  // Every push lifted: the player has exactly his own mutes again.
  pushes_.clear();
  apply_pushes();
  schedule();
}

void ClanLink::unlink() {
  if (stopped_) return;
  notice_.clear();
  // Before forget_token(), which clears the token this request has to carry.
  revoke_on_hub();
  forget_token();
  flow_.cancel();
  message_.clear();
  changed();
}

// Tells the hub the token is given up, so the member's page drops the PC and the token is dead even if a
// copy of it survives. Best effort: nobody waits for the answer, and a hub out of reach only means the
// member unlinks the PC on the page later.
void ClanLink::revoke_on_hub() {
  if (!token_) return;
  const auto url = hub_url(hub_address_, "/api/device/revoke");
  if (!url) return;
  HttpRequest request;
  request.method = HttpRequest::Method::post_form;
  request.url = url_text(*url);
  request.bearer = *token_;
  transport_->request(std::move(request), [this](HttpResponse response) {
    post([this, response = std::move(response)] {
      services_.log(response.status == 200
                        ? std::string("clan link: the hub dropped this PC")
                        : cat({"clan link: the hub did not drop this PC (",
                               response.status ? std::to_string(response.status) : response.error, ")"}));
    });
  });
}

// --- presence and pushes ----------------------------------------------------------------------------

void ClanLink::on_view(const PluginView &view) {
  if (stopped_) return;  // the window and the plugin reader outlive the link by a moment
  // Ten snapshots a second arrive, nearly all unchanged: presence and pushes follow changes only (their
  // deadlines come through tick()), and an idle link must cost nothing measurable.
  if (view_seen_ && view == view_) return;
  // Without this flag a first view equal to the default one would count as unchanged and would not
  // be reported.
  view_seen_ = true;
  view_ = view;
  if (services_.channel) services_.channel(presence_channel(view_));
  presence_.on_view(view_);
  send_presence();
  apply_pushes();
}

void ClanLink::refresh() {
  if (stopped_) return;
  presence_.refresh();
  send_presence();
}

void ClanLink::send_presence() {
  // take() is called only when its report can go out at once.
  if (ws_ && greeted_)
    if (auto report = presence_.take(std::chrono::steady_clock::now())) ws_->send_text(std::move(*report));
  schedule();
}

void ClanLink::apply_pushes() {
  // The notice and all users' labels, joined into one text before and after apply(), show whether
  // it altered anything on display. If the texts are equal, the window is not told, even when mute
  // commands went out.
  std::string before = pushes_.notice();
  for (const auto &[session, user] : view_.users) before.append("\n").append(pushes_.label(session));
  const auto commands = pushes_.apply(view_, options_.unix_now());
  for (const MuteCommand &c : commands) services_.mute(c.session, c.mute);
  std::string after = pushes_.notice();
  for (const auto &[session, user] : view_.users) after.append("\n").append(pushes_.label(session));
  schedule();
  if (before != after) changed();
}

bool ClanLink::player_unmute(std::uint32_t session) {
  if (!pushes_.player_unmute(session)) return false;
  changed();
  return true;
}

// --- the channel tree -------------------------------------------------------------------------------

void ClanLink::watch_tree(bool open) {
  if (stopped_ || open == tree_open_) return;
  tree_open_ = open;
  // Dropped in both directions, so a reopened panel does not start with an old tree. Without a
  // greeted connection only the wish is remembered, and the next Hello subscribes.
  tree_.reset();
  if (ws_ && greeted_) ws_->send_text(subscribe_tree_message(open));
}

std::optional<ClanTree> ClanLink::tree() const {
  if (!tree_) return std::nullopt;
  // Ordered at each call with the latest view, so a change of channel shows without a new tree
  // from the hub.
  return order_for_player(*tree_, view_);
}

// --- time -------------------------------------------------------------------------------------------

void ClanLink::tick() {
  const auto now = std::chrono::steady_clock::now();
  // One timer serves all deadlines, so each is tested for itself. A tick may also find nothing
  // due, when the state changed after it was posted.
  if (reconnect_at_ && now >= *reconnect_at_) connect();
  if (flow_at_ && now >= *flow_at_) {
    flow_at_.reset();
    if (auto step = std::exchange(flow_pending_, std::nullopt)) flow_request(step->request);
  }
  if (auto end = pushes_.next_expiry(); end && *end <= options_.unix_now()) apply_pushes();
  send_presence();  // schedules
}

void ClanLink::schedule() {
  if (!worker_) return;
  const auto now = std::chrono::steady_clock::now();
  std::optional<Time> next;
  auto consider = [&](std::optional<Time> t) {
    if (t && (!next || *t < *next)) next = t;
  };
  consider(reconnect_at_);
  consider(flow_at_);
  // Without a greeted connection a due report cannot be sent, and counting it would wake the
  // worker again and again for nothing.
  if (ws_ && greeted_) consider(presence_.due());
  // Push ends are Unix seconds and must be turned into steady-clock time. With an end of 1000 and
  // a clock at 970 the deadline is now + 30 s; an end already past gives now, so the tick follows
  // at once.
  if (auto end = pushes_.next_expiry())
    consider(now + std::chrono::seconds(std::max<std::int64_t>(0, *end - options_.unix_now())));
  // An empty next switches the timer off, and the worker then sleeps until it is notified.
  worker_->wake_at(next);
}

// --- linking ----------------------------------------------------------------------------------------

ClanStatus ClanLink::status() const {
  ClanStatus s;
  s.hub_address = hub_address_;
  s.notice = notice_;
  const DeviceFlow::View &flow = flow_.view();
  if (linked_) {
    s.link = ClanStatus::Link::linked;
    s.connected = greeted_;
    s.member = member_;
    s.clan = clan_;
    s.message = message_;
  } else if (flow.state == DeviceFlow::State::requesting || flow.state == DeviceFlow::State::showing_code ||
             flow.state == DeviceFlow::State::linked) {
    // The flow's own linked state still counts as linking: the token has yet to be stored, and
    // linked_ is set only once that has succeeded.
    s.link = ClanStatus::Link::linking;
    s.user_code = flow.user_code;
    s.verification_uri = flow.verification_uri;
    s.verification_uri_complete = flow.verification_uri_complete;
    s.message = flow.message;
  } else {
    s.message = !flow.message.empty() ? flow.message : message_;
  }
  return s;
}

void ClanLink::link(const std::string &hub_address, const std::string &device_name) {
  if (linked_ || stopped_) return;
  hub_address_ = hub_address;
  // Spaces and slashes at the end go in any mixture, at the front only spaces: " hub/ / " becomes
  // "hub".
  while (!hub_address_.empty() && (hub_address_.back() == ' ' || hub_address_.back() == '/'))
    hub_address_.pop_back();
  while (!hub_address_.empty() && hub_address_.front() == ' ') hub_address_.erase(0, 1);
  notice_.clear();
  message_.clear();
  // A new call replaces an attempt under way: answers to the earlier one become stale, and its
  // planned request is dropped.
  ++flow_gen_;
  flow_pending_.reset();
  flow_at_.reset();
  ClanAccount account = services_.account();
  // The address is saved at once, so it is kept even if this attempt is not completed.
  if (account.hub_address != hub_address_) {
    account.hub_address = hub_address_;
    services_.save_account(account);
  }
  if (auto step = flow_.start(hub_address_, device_name)) flow_step(*step);
  changed();
}

void ClanLink::cancel_linking() {
  if (stopped_) return;
  ++flow_gen_;
  flow_.cancel();
  flow_pending_.reset();
  flow_at_.reset();
  schedule();
  changed();
}

void ClanLink::flow_step(const DeviceFlow::Step &step) {
  // A delayed step waits in flow_pending_ until tick() finds flow_at_ reached; a step without
  // delay is sent immediately. There is room for one pending step, and a new one replaces it.
  if (step.delay.count() > 0) {
    flow_pending_ = step;
    flow_at_ = std::chrono::steady_clock::now() + step.delay;
    schedule();
  } else {
    flow_request(step.request);
  }
}

void ClanLink::flow_request(const HttpRequest &request) {
  const std::uint64_t gen = flow_gen_;
  transport_->request(request, [this, gen](HttpResponse response) {
    post([this, gen, response = std::move(response)] { on_flow_answer(gen, response); });
  });
}

void ClanLink::on_flow_answer(std::uint64_t gen, const HttpResponse &response) {
  if (gen != flow_gen_) return;
  if (auto next = flow_.on_response(response)) {
    flow_step(*next);
  } else if (flow_.view().state == DeviceFlow::State::linked) {
    if (auto token = flow_.take_token()) {
      // Filled in now because on_token_stored() writes both names into the account.
      member_ = flow_.view().member;
      clan_ = flow_.view().clan;
      worker_->job([this, gen, token = *token] {
        std::string error;
        auto value = store_->store(token, error);
        post([this, gen, value = std::move(value), token, error] {
          on_token_stored(gen, value, token, error);
        });
      });
    }
  }
  changed();
}

void ClanLink::on_token_stored(std::uint64_t gen, std::optional<std::string> value, const std::string &token,
                               const std::string &error) {
  if (gen != flow_gen_) return;
  // A token that cannot be stored is not used for the current session either.
  if (!value) {
    services_.log(cat({"clan link: the token cannot be kept: ", error}));
    flow_.cancel();
    message_ = i18n::tr("clan.unsafe", {{"error", error}});
    changed();
    return;
  }
  // The settings receive what store() returned, not the token itself; start() later gives that
  // value to load() to get the token back.
  services_.save_account({hub_address_, *value, clan_, member_});
  linked_ = true;
  token_ = token;
  message_ = i18n::tr("clan.connecting");
  backoff_.reset();
  connect();
  changed();
}

std::unique_ptr<ClanLinkApi> make_clan_link(ClanServices services) {
  return std::make_unique<ClanLink>(std::move(services), make_transport());
}

}  // namespace veskar::overlay::clan
