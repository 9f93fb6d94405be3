/*
 * Carries live events between hub instances that share one PostgreSQL database. Presence changes
 * are collected as a set of device ids and written in batches by one task on the blocking pool,
 * while the other kinds go out at once as short notices naming an id. Incoming notices are read
 * and parsed on the io_context, and reach LiveState either directly or after a row has been read
 * on the pool. start() has to run before presence events can be written.
 */
#include "http/fanout.h"

#include <libpq-fe.h>

#include <boost/asio/post.hpp>

#include "core/log.h"
#include "core/names.h"
#include "core/protocol.h"
#include "core/secrets.h"

namespace veskar::hub {

namespace asio = boost::asio;

namespace {

// The kind words of the notices that carry an event as it is (handle() reads the same words);
// presence and gone travel through their rows instead.
constexpr Named<ClusterEvent::Kind> NOTICE_KINDS[] = {
    {ClusterEvent::Kind::push, "push"},
    {ClusterEvent::Kind::lift, "lift"},
    {ClusterEvent::Kind::revoke_device, "revoke"},
    {ClusterEvent::Kind::disable_member, "disable"},
    {ClusterEvent::Kind::devices_changed, "devices"},
    {ClusterEvent::Kind::music, "music"},
};

}  // namespace

ClusterFanout::ClusterFanout(asio::io_context &io, asio::thread_pool &blocking, std::string database_url,
                             Storage &storage, LiveState &live)
    : io_(io),
      blocking_(blocking),
      url_(std::move(database_url)),
      storage_(storage),
      live_(live),
      instance_(random_token().substr(0, 12)),
      socket_(io),
      timer_(io) {}

// The descriptor is released before PQfinish() closes it, so that socket_ does not close the same
// number again.
ClusterFanout::~ClusterFanout() {
  if (socket_.is_open()) socket_.release();  // libpq owns the descriptor
  if (listener_) PQfinish(listener_);
}

void ClusterFanout::listen_connect() {
  listener_ = PQconnectdb(url_.c_str());
  if (!listener_ || PQstatus(listener_) != CONNECTION_OK) {
    // libpq returns a connection object even on failure; its error text is copied out before
    // PQfinish() frees it.
    std::string why = listener_ ? PQerrorMessage(listener_) : "out of memory";
    if (listener_) PQfinish(listener_);
    listener_ = nullptr;
    throw StorageError("cluster listener: " + why);
  }
  PGresult *r = PQexec(listener_, (std::string("LISTEN ") + CHANNEL).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) throw StorageError(std::string("LISTEN failed: ") + PQerrorMessage(listener_));
  socket_.assign(PQsocket(listener_));
  wait_readable();
}

// Waits for one readable event only, so on_readable() has to call this again after handling it.
void ClusterFanout::wait_readable() {
  socket_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code &ec) {
    if (ec || stopped_) return;
    on_readable();
  });
}

void ClusterFanout::on_readable() {
  if (!PQconsumeInput(listener_)) {
    log_error("cluster", std::string("lost the listening connection: ") + PQerrorMessage(listener_));
    socket_.release();
    PQfinish(listener_);
    listener_ = nullptr;
    // Try again in a moment; meanwhile this instance serves its own overlays as before.
    auto retry = std::make_shared<asio::steady_timer>(io_, std::chrono::seconds(2));
    // The handler holds the timer it waits on, which keeps the timer alive until it fires.
    retry->async_wait([this, retry](const boost::system::error_code &ec) {
      if (ec || stopped_) return;
      try {
        listen_connect();
        // Notices sent while no connection was listening are not delivered later, so the presence
        // rows are read again.
        asio::post(blocking_, [this] { load_remote(0); });
        log_info("cluster", "listening again");
      } catch (const std::exception &e) {
        log_error("cluster", e.what());
        on_readable();
      }
    });
    return;
  }
  // One readable event may bring several notices. The loop takes them all, since what libpq has
  // already read does not make the socket readable a second time.
  while (PGnotify *n = PQnotifies(listener_)) {
    handle(n->extra ? n->extra : "");
    PQfreemem(n);
  }
  wait_readable();
}

// Runs on the io_context, so only a notice that carries its whole report is applied here; work
// that may touch the database is posted to the pool. PostgreSQL also sends an instance its own
// notices, and these are dropped by the instance name.
void ClusterFanout::handle(const std::string &payload) {
  // "<instance>|<kind>|<id>", and for a report that fits "...|<member id>|<officer>|<member name>|<json>".
  std::vector<std::string> f;
  size_t at = 0;
  // At most six bars are split and the rest stays whole, because the JSON may hold bars itself.
  // "A1|p|7|3|1|Ann|{...}" gives seven fields: instance A1, kind p, device 7, member 3, officer,
  // the name Ann and the report.
  while (f.size() < 6) {
    size_t bar = payload.find('|', at);
    if (bar == std::string::npos) break;
    f.push_back(payload.substr(at, bar - at));
    at = bar + 1;
  }
  f.push_back(payload.substr(at));
  if (f.size() < 3 || f[0] == instance_) return;
  const std::string from = f[0], kind = f[1];
  int64_t id = 0;
  try {
    id = std::stoll(f[2]);
    if (kind == "p" && f.size() == 7) {
      // The report came with the notice: no need to read it back.
      apply_remote(PresenceRow{id, from, std::stoll(f[3]), f[5], f[4] == "1", f[6], 0});
      return;
    }
  } catch (...) {
    return;
  }
  asio::post(blocking_, [this, from, kind, id] {
    try {
      if (kind == "p") {
        load_remote(id);
      } else if (kind == "g") {
        live_.remote_report(from + "|" + std::to_string(id), 0, "", false, std::nullopt);
      } else if (kind == "push") {
        // The notice holds only the id, and the push may have been lifted or have run out by the
        // time it is read.
        if (auto p = storage_.push(id); p && push_in_force(*p, unix_now())) live_.push_created(*p);
      } else if (kind == "lift") {
        live_.push_lifted(id);
      } else if (kind == "revoke") {
        live_.close_device(id);
      } else if (kind == "disable") {
        live_.close_member(id);
      } else if (kind == "devices") {
        live_.devices_changed(id);
      } else if (kind == "music") {
        if (auto m = storage_.music_by_id(id)) live_.music_changed(*m);
      } else if (kind == "x") {
        live_.drop_remote_instance(from);
      }
    } catch (const std::exception &e) {
      log_error("cluster", e.what());
    }
  });
}

void ClusterFanout::apply_remote(const PresenceRow &row) {
  std::optional<PresenceReport> report;
  if (!row.report.empty()) {
    auto msg = parse_overlay_message(row.report);
    if (auto *p = std::get_if<PresenceMessage>(&msg)) report = std::move(p->report);
  }
  // A connected overlay without a report yet still counts as online.
  live_.remote_report(row.instance + "|" + std::to_string(row.device_id), row.member_id, row.member_name,
                      row.officer, std::move(report));
}

void ClusterFanout::load_remote(int64_t device_id) {
  for (const auto &row : storage_.presence_rows(instance_, device_id))
    if (row.instance != instance_) apply_remote(row);
}

// The listener is up before the rows are read, so a report written during the load is seen in its
// row or through its notice. presence_ comes first because flush_presence() writes through it.
void ClusterFanout::start() {
  presence_ = Storage::open("", url_);
  storage_.heartbeat_instance(instance_, unix_now(), STALE_SECONDS);
  listen_connect();
  load_remote(0);
  heartbeat();
  log_info("cluster", "instance " + instance_ + " joined over PostgreSQL");
}

void ClusterFanout::heartbeat() {
  timer_.expires_after(std::chrono::seconds(HEARTBEAT_SECONDS));
  timer_.async_wait([this](const boost::system::error_code &ec) {
    if (ec || stopped_) return;
    asio::post(blocking_, [this] {
      try {
        auto alive = storage_.heartbeat_instance(instance_, unix_now(), STALE_SECONDS);
        // Instances absent from the returned list lose their entries, which covers one that ended
        // without sending its "x" notice.
        live_.keep_remote_instances(std::set<std::string>(alive.begin(), alive.end()));
      } catch (const std::exception &e) {
        log_error("cluster", e.what());
      }
    });
    heartbeat();
  });
}

void ClusterFanout::stop() {
  {
    MutexLock lock(mutex_);
    closing_ = true;
  }
  // The socket, the timer and stopped_ belong to the io_context side, so they are changed there
  // and not on the calling thread.
  asio::post(io_, [this] {
    stopped_ = true;
    timer_.cancel();
    if (socket_.is_open()) socket_.cancel();
  });
  try {
    storage_.drop_instance(instance_);
    storage_.notify(CHANNEL, instance_ + "|x|0");
  } catch (const std::exception &e) {
    log_error("cluster", e.what());
  }
}

void ClusterFanout::publish(const ClusterEvent &e) {
  // Both kinds only mark the device; flush_presence() looks up which of the two is true when it
  // runs. While a flush is under way no second one is posted, and repeated events for a device
  // share one entry.
  if (e.kind == ClusterEvent::Kind::presence || e.kind == ClusterEvent::Kind::gone) {
    MutexLock lock(mutex_);
    if (closing_) return;
    dirty_.insert(e.id);
    if (flushing_) return;
    flushing_ = true;
    asio::post(blocking_, [this] { flush_presence(); });
    return;
  }
  std::string payload =
      instance_ + "|" + std::string(name_of(NOTICE_KINDS, e.kind)) + "|" + std::to_string(e.id);
  // Said at once, on the calling thread: the route that made the change answers only after the other
  // instances have been told, so a page that reloads sees the same state everywhere.
  try {
    storage_.notify(CHANNEL, payload);
  } catch (const std::exception &ex) {
    log_error("cluster", ex.what());
  }
}

void ClusterFanout::flush_presence() {
  for (;;) {
    std::set<int64_t> devices;
    {
      MutexLock lock(mutex_);
      devices.swap(dirty_);
      // flushing_ is cleared under the lock that found the set empty, so a new event is either
      // picked up by this loop or posts a flush of its own.
      if (devices.empty()) {
        flushing_ = false;
        return;
      }
    }
    // Each device's current state is written, whatever happened in between: order does not matter.
    std::vector<PresenceWrite> writes;
    writes.reserve(devices.size());
    for (int64_t device : devices) {
      auto local = live_.local_report(device);
      PresenceWrite w;
      w.device_id = device;
      w.payload = instance_ + "|" + (local ? "p" : "g") + "|" + std::to_string(device);
      if (local) {
        PresenceRow row{device,
                        instance_,
                        local->first.member_id,
                        local->first.member_name,
                        is_officer(local->first.role),
                        local->second ? presence_to_json(*local->second).dump() : std::string(),
                        unix_now()};
        // PostgreSQL's notices hold at most 8000 bytes; a larger report is read back from its row.
        std::string full = w.payload + "|" + std::to_string(row.member_id) + "|" + (row.officer ? "1" : "0") +
                           "|" + row.member_name + "|" + row.report;
        if (full.size() < 7900) w.payload = std::move(full);
        w.row = std::move(row);
      }
      writes.push_back(std::move(w));
    }
    // A failed batch is logged and not queued again. LiveState publishes each report it accepts,
    // even an unchanged one, so a device's next report writes its row anew.
    try {
      presence_->write_presence(writes, CHANNEL);
    } catch (const std::exception &ex) {
      log_error("cluster", ex.what());
    }
  }
}

}  // namespace veskar::hub
