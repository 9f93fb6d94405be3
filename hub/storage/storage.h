// The hub's records: clan settings, members, invites, sessions, device codes, linked PCs, pushes, the
// channels' music and the audit log, over one SqlConnection (SQLite or PostgreSQL, the same SQL and
// migrations). Any thread: one lock serialises the connection; every call is one statement or one migration,
// so no lock is held across a call into anything else. Failures throw StorageError.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/identity.h"
#include "core/music.h"
#include "core/pushes.h"
#include "core/roles.h"
#include "storage/sql.h"
#include "veskar/thread_annotations.h"

namespace veskar::hub {

struct Member {
  int64_t id = 0;
  std::string name;
  Role role = Role::member;
  bool disabled = false;
  bool has_password = false;
  std::string cert_hash;
  int64_t created_at = 0;
};

struct Invite {
  int64_t id = 0;
  Role role = Role::member;
  std::optional<int64_t> member_id;  // a sign-up link for a member made by add-member
  std::string member_name;
  int64_t expires_at = 0;
};

struct SessionRecord {
  int64_t member_id = 0;
  std::string csrf;
};

enum class DeviceCodeStatus { pending, approved, denied, used };

struct DeviceCode {
  int64_t id = 0;
  std::string user_code;
  DeviceCodeStatus status = DeviceCodeStatus::pending;
  int64_t expires_at = 0;
  int64_t interval = 5;
  int64_t last_poll_ms = 0;
  int64_t member_id = 0;
  std::string device_name;
};

struct Device {
  int64_t id = 0;
  int64_t member_id = 0;
  std::string name;
  int64_t created_at = 0;
  int64_t last_seen = 0;
};

struct AuditEntry {
  int64_t id = 0;
  int64_t at = 0;
  std::string actor;  // the member's name, empty for the command line
  std::string action;
  std::string detail;
};

// One overlay's last report as the other instances read it.
struct PresenceRow {
  int64_t device_id = 0;
  std::string instance;
  int64_t member_id = 0;
  std::string member_name;
  bool officer = false;
  std::string report;  // the report as JSON
  int64_t updated_at = 0;
};

// One change of the presence table: a row written (row set) or a device's row removed, with its notice.
struct PresenceWrite {
  std::optional<PresenceRow> row;
  int64_t device_id = 0;
  std::string payload;
};

// What change_music did: the state after it (the one before when nothing changed) and the refusal.
struct MusicChange {
  ChannelMusic music;
  MusicError error = MusicError::none;
  bool changed = false;
};

// Where a queued track's audio is.
struct MusicFile {
  std::string file;
  std::string content_type;
  int64_t size = 0;
};

class Storage {
 public:
  explicit Storage(std::unique_ptr<SqlConnection> connection);

  // Opens SQLite in `data_dir` ("hub.sqlite") or PostgreSQL when `database_url` is given.
  static std::unique_ptr<Storage> open(const std::string &data_dir, const std::string &database_url);

  SqlDialect dialect() const { return dialect_; }

  // Brings the schema to the newest version; several instances may call it at once.
  void migrate() EXCLUDES(mutex_);
  int schema_version() EXCLUDES(mutex_);

  std::optional<std::string> setting(const std::string &key) EXCLUDES(mutex_);
  void set_setting(const std::string &key, const std::string &value) EXCLUDES(mutex_);

  // Members. create_member answers none when the name is taken (names compare without case).
  std::optional<int64_t> create_member(const std::string &name, Role role, const std::string &password_hash,
                                       int64_t now) EXCLUDES(mutex_);
  std::optional<Member> member_by_name(const std::string &name) EXCLUDES(mutex_);
  std::optional<Member> member_by_id(int64_t id) EXCLUDES(mutex_);
  std::string password_hash(int64_t member_id) EXCLUDES(mutex_);
  void set_password(int64_t member_id, const std::string &password_hash) EXCLUDES(mutex_);
  void set_disabled(int64_t member_id, bool disabled) EXCLUDES(mutex_);
  std::vector<Member> members() EXCLUDES(mutex_);
  void set_cert_hash(int64_t member_id, const std::string &hash) EXCLUDES(mutex_);
  std::map<std::string, std::string> member_hashes() EXCLUDES(mutex_);  // hash -> name, enabled members
  std::vector<std::string> officer_hashes() EXCLUDES(mutex_);

  // Invites, single use. take_invite marks it used and answers it, or none when it is unknown,
  // used or expired; of two takers at once only one gets it.
  void create_invite(const std::string &token_hash, Role role, std::optional<int64_t> member_id,
                     std::optional<int64_t> created_by, int64_t expires_at) EXCLUDES(mutex_);
  std::optional<Invite> peek_invite(const std::string &token_hash, int64_t now) EXCLUDES(mutex_);
  std::optional<Invite> take_invite(const std::string &token_hash, int64_t now) EXCLUDES(mutex_);

  // Sessions, by the digest of the cookie's value.
  void create_session(const std::string &id_hash, int64_t member_id, const std::string &csrf, int64_t now,
                      int64_t expires_at) EXCLUDES(mutex_);
  std::optional<SessionRecord> session(const std::string &id_hash, int64_t now) EXCLUDES(mutex_);
  void delete_session(const std::string &id_hash) EXCLUDES(mutex_);
  void delete_member_sessions(int64_t member_id) EXCLUDES(mutex_);

  // Device codes (RFC 8628), by the digest of the device code. create answers false when the user
  // code is taken by a live one (the caller draws another).
  bool create_device_code(const std::string &code_hash, const std::string &user_code,
                          const std::string &device_name, int64_t expires_at, int64_t interval, int64_t now)
      EXCLUDES(mutex_);
  std::optional<DeviceCode> device_code(const std::string &code_hash) EXCLUDES(mutex_);
  std::optional<DeviceCode> pending_user_code(const std::string &user_code, int64_t now) EXCLUDES(mutex_);
  bool decide_device_code(const std::string &user_code, bool approve, int64_t member_id, int64_t now)
      EXCLUDES(mutex_);
  // `now_ms` in milliseconds: polls a few hundred ms too early must be told to slow down.
  void note_poll(int64_t code_id, int64_t now_ms, int64_t interval) EXCLUDES(mutex_);
  bool consume_device_code(int64_t code_id) EXCLUDES(mutex_);

  // Linked PCs.
  int64_t create_device(int64_t member_id, const std::string &token_hash, const std::string &name,
                        int64_t now) EXCLUDES(mutex_);
  std::optional<DeviceIdentity> device_by_token(const std::string &token_hash) EXCLUDES(mutex_);
  std::vector<Device> devices(int64_t member_id) EXCLUDES(mutex_);
  void touch_device(int64_t device_id, int64_t now) EXCLUDES(mutex_);
  bool revoke_device(int64_t device_id, int64_t member_id, int64_t now) EXCLUDES(mutex_);
  // A PC unlinking itself: finds the PC by its token's hash even when it is unlinked already (a repeated
  // request succeeds and changes nothing); `revoked` tells whether this call unlinked it.
  struct SelfRevoke {
    int64_t device_id = 0;
    int64_t member_id = 0;
    bool revoked = false;
  };
  std::optional<SelfRevoke> revoke_device_by_token(const std::string &token_hash, int64_t now)
      EXCLUDES(mutex_);
  std::vector<int64_t> revoke_member_devices(int64_t member_id, int64_t now) EXCLUDES(mutex_);

  // Pushes.
  int64_t create_push(const Push &push) EXCLUDES(mutex_);
  std::optional<Push> push(int64_t id) EXCLUDES(mutex_);
  bool lift_push(int64_t id, int64_t by, int64_t now) EXCLUDES(mutex_);
  std::vector<Push> pushes_in_force(int64_t now) EXCLUDES(mutex_);

  // The audit log, newest first; `before` 0 starts at the newest.
  void audit(std::optional<int64_t> actor, const std::string &action, const std::string &detail, int64_t now)
      EXCLUDES(mutex_);
  std::vector<AuditEntry> audit_log(int64_t before, int limit) EXCLUDES(mutex_);

  // The channels' music. change_music reads a channel's state, lets `edit` (pure: it must not call
  // into anything) change it, and writes it back with its revision raised, in one transaction that
  // the other instances' changes wait for. New tracks (id 0) get their ids there.
  MusicChange change_music(const std::string &channel, const std::function<MusicError(ChannelMusic &)> &edit)
      EXCLUDES(mutex_);
  std::optional<ChannelMusic> music_by_id(int64_t channel_id) EXCLUDES(mutex_);
  std::vector<ChannelMusic> music_channels() EXCLUDES(mutex_);  // the channels with music
  std::optional<MusicFile> music_file(int64_t track_id) EXCLUDES(mutex_);
  std::vector<std::string> music_files_in_use() EXCLUDES(mutex_);
  // Which channel holds a track; none when it is not queued.
  std::optional<std::string> music_channel_of(int64_t track_id) EXCLUDES(mutex_);

  // PostgreSQL only: events and presence shared between instances. Each write and its NOTIFY are one
  // statement, so a listener told of a row finds it.
  void notify(const std::string &channel, const std::string &payload) EXCLUDES(mutex_);
  void put_presence(const PresenceRow &row, const std::string &channel, const std::string &payload)
      EXCLUDES(mutex_);
  void write_presence(const std::vector<PresenceWrite> &writes, const std::string &channel) EXCLUDES(mutex_);
  void drop_presence(int64_t device_id, const std::string &channel, const std::string &payload)
      EXCLUDES(mutex_);
  // One device's row (device_id given) or every row of the other live instances.
  std::vector<PresenceRow> presence_rows(const std::string &not_instance, int64_t device_id) EXCLUDES(mutex_);
  // Marks the instance alive, forgets instances silent for `stale_after` seconds and their rows, and
  // answers the instances alive.
  std::vector<std::string> heartbeat_instance(const std::string &id, int64_t now, int64_t stale_after)
      EXCLUDES(mutex_);
  void drop_instance(const std::string &id) EXCLUDES(mutex_);

 private:
  SqlResult run(const std::string &sql, const std::vector<SqlValue> &params) EXCLUDES(mutex_);
  ChannelMusic load_music(const SqlRow &channel_row) REQUIRES(mutex_);

  Mutex mutex_;
  std::unique_ptr<SqlConnection> db_ PT_GUARDED_BY(mutex_);
  const SqlDialect dialect_;
};

}  // namespace veskar::hub
