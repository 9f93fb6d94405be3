/*
 * Keeps the hub's members, invites, sessions, devices, pushes, audit entries, presence and music
 * in one database behind SqlConnection. Single statements go through run, which holds the mutex
 * for that statement alone, and their text columns are turned back into records by small helpers.
 * Work that has to hold together over several statements takes the mutex itself, opens a
 * transaction and calls db_ directly. After open, migrate has to run before the tables can be
 * used. Races between callers are settled by conditions inside the UPDATE statements, whose change
 * count tells who won. The methods that send notices need PostgreSQL.
 */
#include "storage/storage.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace veskar::hub {
namespace {

// Each migration is one script, in order; {ID} is the engine's auto-numbered key. A released script is
// never edited: a change is a new one at the end.
const std::vector<std::string> MIGRATIONS = {
    R"(
CREATE TABLE members (id {ID}, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE, role TEXT NOT NULL,
  password_hash TEXT NOT NULL DEFAULT '', disabled BIGINT NOT NULL DEFAULT 0, cert_hash TEXT NOT NULL DEFAULT '',
  created_at BIGINT NOT NULL);
CREATE TABLE invites (id {ID}, token_hash TEXT NOT NULL UNIQUE, role TEXT NOT NULL,
  member_id BIGINT REFERENCES members(id), created_by BIGINT REFERENCES members(id), expires_at BIGINT NOT NULL,
  used_at BIGINT);
CREATE TABLE sessions (id_hash TEXT PRIMARY KEY, member_id BIGINT NOT NULL REFERENCES members(id),
  csrf TEXT NOT NULL, created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL);
CREATE INDEX sessions_member ON sessions(member_id);
CREATE TABLE device_codes (id {ID}, code_hash TEXT NOT NULL UNIQUE, user_code TEXT NOT NULL, status TEXT NOT NULL,
  expires_at BIGINT NOT NULL, poll_interval BIGINT NOT NULL, last_poll BIGINT NOT NULL DEFAULT 0,
  member_id BIGINT REFERENCES members(id), device_name TEXT NOT NULL DEFAULT '', created_at BIGINT NOT NULL);
CREATE INDEX device_codes_user_code ON device_codes(user_code);
CREATE TABLE devices (id {ID}, member_id BIGINT NOT NULL REFERENCES members(id), token_hash TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL, created_at BIGINT NOT NULL, last_seen BIGINT NOT NULL, revoked_at BIGINT);
CREATE INDEX devices_member ON devices(member_id);
CREATE TABLE pushes (id {ID}, kind TEXT NOT NULL, scope TEXT NOT NULL, target_member BIGINT NOT NULL DEFAULT 0,
  target_channel TEXT NOT NULL DEFAULT '', person_name TEXT NOT NULL DEFAULT '', person_hash TEXT NOT NULL DEFAULT '',
  created_by BIGINT NOT NULL REFERENCES members(id), created_at BIGINT NOT NULL, expires_at BIGINT,
  lifted_at BIGINT, lifted_by BIGINT);
CREATE TABLE audit (id {ID}, at BIGINT NOT NULL, actor BIGINT REFERENCES members(id), action TEXT NOT NULL,
  detail TEXT NOT NULL);
)",
    // What each instance's overlays report, for the other instances over one PostgreSQL.
    R"(
CREATE TABLE instances (id TEXT PRIMARY KEY, seen_at BIGINT NOT NULL);
CREATE {UNLOGGED} TABLE presence (device_id BIGINT PRIMARY KEY, instance TEXT NOT NULL, member_id BIGINT NOT NULL,
  member_name TEXT NOT NULL, officer BIGINT NOT NULL, report TEXT NOT NULL, updated_at BIGINT NOT NULL);
CREATE INDEX presence_instance ON presence(instance);
)",
    // The channels' music: a channel's tracks in order, the first one playing.
    R"(
CREATE TABLE music_channels (id {ID}, channel TEXT NOT NULL UNIQUE, started_at_ms BIGINT NOT NULL DEFAULT 0,
  paused_at_ms BIGINT, revision BIGINT NOT NULL DEFAULT 0);
CREATE TABLE music_tracks (id {ID}, channel_id BIGINT NOT NULL REFERENCES music_channels(id), place BIGINT NOT NULL,
  title TEXT NOT NULL, artist TEXT NOT NULL, duration_ms BIGINT NOT NULL,
  added_by BIGINT NOT NULL REFERENCES members(id), content_type TEXT NOT NULL, file TEXT NOT NULL,
  size BIGINT NOT NULL, added_at BIGINT NOT NULL);
CREATE INDEX music_tracks_channel ON music_tracks(channel_id, place);
)",
};

// Fills the placeholders of a migration for one engine. The script is taken by value, so the text
// in MIGRATIONS stays as it is.
std::string for_dialect(std::string sql, SqlDialect d) {
  // Both forms number upwards without handing out the id of a deleted row again, so an old track
  // or device id does not come to mean another one.
  const std::string id =
      d == SqlDialect::sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "BIGSERIAL PRIMARY KEY";
  // Each pass replaces one placeholder, 4 characters long. The loop ends because the replacement
  // does not contain the placeholder itself.
  for (size_t at; (at = sql.find("{ID}")) != std::string::npos;) sql.replace(at, 4, id);
  // Live presence is rebuilt by the overlays within seconds: PostgreSQL need not log it for a crash.
  const std::string unlogged = d == SqlDialect::postgres ? "UNLOGGED" : "";
  for (size_t at; (at = sql.find("{UNLOGGED}")) != std::string::npos;) sql.replace(at, 10, unlogged);
  return sql;
}

// Null reads as 0, so use opt_num where the two must be told apart. Text that is not a number
// makes stoll throw.
int64_t num(const std::optional<std::string> &v) {
  return v ? std::stoll(*v) : 0;
}
// Null and the empty string come out the same.
std::string str(const std::optional<std::string> &v) {
  return v ? *v : std::string();
}
// Keeps null apart from 0, as for a push without an expiry or music that is not paused.
std::optional<int64_t> opt_num(const std::optional<std::string> &v) {
  return v ? std::optional<int64_t>(std::stoll(*v)) : std::nullopt;
}
SqlValue opt_value(std::optional<int64_t> v) {
  return v ? SqlValue(*v) : SqlValue(nullptr);
}

// Used for the added_at of new tracks; the other methods are given their time by the caller.
int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The form in which names are compared and kept unique: "Anna" and "ANNA" both become "anna". It
// works byte by byte, so in the default C locale letters outside ASCII keep their case. The lambda
// takes unsigned char because tolower is undefined for negative values.
std::string name_key(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// member_from reads these by position, so the order here and the indexes there must change
// together. The fifth column tells whether a password hash is set without fetching the hash.
const char *MEMBER_COLUMNS = "id, name, role, disabled, password_hash <> '', cert_hash, created_at";

Member member_from(const SqlRow &r) {
  Member m;
  m.id = num(r[0]);
  m.name = str(r[1]);
  // A role text that parse_role does not know reads as a plain member, so it gives no officer
  // rank.
  m.role = parse_role(str(r[2])).value_or(Role::member);
  m.disabled = num(r[3]) != 0;
  // SQLite answers 1/0, PostgreSQL t/f.
  m.has_password = str(r[4]) == "1" || str(r[4]) == "t";
  m.cert_hash = str(r[5]);
  m.created_at = num(r[6]);
  return m;
}

// In the order that code_from reads them.
const char *CODE_COLUMNS =
    "id, user_code, status, expires_at, poll_interval, last_poll, member_id, device_name";

DeviceCode code_from(const SqlRow &r) {
  DeviceCode c;
  c.id = num(r[0]);
  c.user_code = str(r[1]);
  std::string s = str(r[2]);
  // Any other text reads as pending here, while the queries that look for pending codes compare
  // the stored text itself.
  c.status = s == "approved" ? DeviceCodeStatus::approved
             : s == "denied" ? DeviceCodeStatus::denied
             : s == "used"   ? DeviceCodeStatus::used
                             : DeviceCodeStatus::pending;
  c.expires_at = num(r[3]);
  c.interval = num(r[4]);
  // The last_poll column holds milliseconds, as note_poll writes it.
  c.last_poll_ms = num(r[5]);
  // 0 until somebody has decided on the code, since the column is null before that.
  c.member_id = num(r[6]);
  c.device_name = str(r[7]);
  return c;
}

// In the order that push_from reads them. The prefixes need a query that names pushes p and joins
// members m on p.created_by, which supplies the creator's name.
const char *PUSH_COLUMNS =
    "p.id, p.kind, p.scope, p.target_member, p.target_channel, p.person_name, p.person_hash, p.created_by, "
    "m.name, p.created_at, p.expires_at, p.lifted_at";

Push push_from(const SqlRow &r) {
  Push p;
  p.id = num(r[0]);
  // Texts that the parsers do not know fall back to mute and clan rather than failing the whole
  // read.
  p.kind = parse_push_kind(str(r[1])).value_or(PushKind::mute);
  p.scope = parse_push_scope(str(r[2])).value_or(PushScope::clan);
  p.target_member = num(r[3]);
  p.target_channel = str(r[4]);
  p.person_name = str(r[5]);
  p.person_hash = str(r[6]);
  p.created_by = num(r[7]);
  p.created_by_name = str(r[8]);
  p.created_at = num(r[9]);
  // No value means that the push has no end of its own and holds until it is lifted.
  p.expires_at = opt_num(r[10]);
  p.lifted_at = opt_num(r[11]);
  return p;
}

}  // namespace

// dialect_ asks db_, not the parameter, which is empty after the move. Members are initialised in
// the order the class declares them, so db_ has to stay declared before dialect_.
Storage::Storage(std::unique_ptr<SqlConnection> connection)
    : db_(std::move(connection)), dialect_(db_->dialect()) {}

// A database URL wins over the data directory, which is then neither created nor used. Without
// one, the SQLite file hub.sqlite is opened in data_dir. The tables are not created here; that is
// left to migrate.
std::unique_ptr<Storage> Storage::open(const std::string &data_dir, const std::string &database_url) {
  if (!database_url.empty()) return std::make_unique<Storage>(open_postgres(database_url));
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  // An existing directory is not an error; ec is set when the path cannot be made a directory.
  if (ec) throw StorageError("cannot create " + data_dir + ": " + ec.message());
  return std::make_unique<Storage>(open_sqlite((std::filesystem::path(data_dir) / "hub.sqlite").string()));
}

// The lock covers one statement. Other threads can get in between two calls, so a read followed by
// a write needs a guard in the write or a method that holds the mutex throughout. Code that
// already holds the mutex must call db_ instead, or it would lock a second time.
SqlResult Storage::run(const std::string &sql, const std::vector<SqlValue> &params) {
  MutexLock lock(mutex_);
  return db_->run(sql, params);
}

// Brings the schema up to date from the version kept in meta, which is the number of migrations
// already run. With 1 stored and three migrations, those at index 1 and 2 run and 3 is stored at
// the end. A stored number at or above the count runs nothing.
void Storage::migrate() {
  MutexLock lock(mutex_);
  db_->exec_script("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  // Two instances starting together over one PostgreSQL must not both migrate.
  if (dialect_ == SqlDialect::postgres) db_->run("SELECT pg_advisory_lock(74657)", {});
  try {
    // Read after the advisory lock is held, so an instance that had to wait sees the version the
    // other one has just written and skips that work.
    auto rows = db_->run("SELECT value FROM meta WHERE key = 'schema_version'", {}).rows;
    size_t version = rows.empty() ? 0 : static_cast<size_t>(num(rows[0][0]));
    for (; version < MIGRATIONS.size(); ++version) {
      // The new version is written in the same transaction as the tables it stands for. If a step
      // fails, neither stays, and the next start tries the same migration again.
      db_->exec_script("BEGIN;\n" + for_dialect(MIGRATIONS[version], dialect_) +
                       "\nDELETE FROM meta WHERE key = 'schema_version';\n"
                       "INSERT INTO meta (key, value) VALUES ('schema_version', '" +
                       std::to_string(version + 1) + "');\nCOMMIT;");
    }
  } catch (...) {
    try {
      // A script that fails midway leaves its transaction open, and PostgreSQL refuses further
      // statements, the unlock below included, until it is rolled back. The rollback itself fails
      // when no transaction is open; that error is dropped so that the first one reaches the
      // caller.
      db_->exec_script("ROLLBACK");
    } catch (...) {
    }
    // This lock belongs to the session, not to a transaction, so the rollback does not release it.
    if (dialect_ == SqlDialect::postgres) db_->run("SELECT pg_advisory_unlock(74657)", {});
    throw;
  }
  if (dialect_ == SqlDialect::postgres) db_->run("SELECT pg_advisory_unlock(74657)", {});
}

// 0 when no migration has run yet. The meta table itself must exist, or the query throws.
int Storage::schema_version() {
  auto rows = run("SELECT value FROM meta WHERE key = 'schema_version'", {}).rows;
  return rows.empty() ? 0 : static_cast<int>(num(rows[0][0]));
}

// No value means that the key was never set, which differs from a stored empty text. Settings
// share the meta table with schema_version, so that key must not be used for a setting.
std::optional<std::string> Storage::setting(const std::string &key) {
  auto rows = run("SELECT value FROM meta WHERE key = $1", {key}).rows;
  if (rows.empty()) return std::nullopt;
  return str(rows[0][0]);
}

void Storage::set_setting(const std::string &key, const std::string &value) {
  // $2 stands in the text twice and is given once; both engines fill both places from the one
  // parameter.
  run("INSERT INTO meta (key, value) VALUES ($1, $2) ON CONFLICT (key) DO UPDATE SET value = $2",
      {key, value});
}

// Returns the new id, or nothing when the name is taken in any letter case: after "Anna", "anna"
// inserts no row and RETURNING yields none. Leaving the check to the unique name_key means that
// two requests at once cannot both succeed.
std::optional<int64_t> Storage::create_member(const std::string &name, Role role,
                                              const std::string &password_hash, int64_t now) {
  auto r =
      run("INSERT INTO members (name, name_key, role, password_hash, created_at) VALUES ($1, $2, $3, $4, $5) "
          "ON CONFLICT (name_key) DO NOTHING RETURNING id",
          {name, name_key(name), std::string(role_name(role)), password_hash, now});
  if (r.rows.empty()) return std::nullopt;
  return num(r.rows[0][0]);
}

// Finds disabled members too, so the caller has to look at disabled. The name is matched through
// name_key, in any letter case.
std::optional<Member> Storage::member_by_name(const std::string &name) {
  auto rows =
      run(std::string("SELECT ") + MEMBER_COLUMNS + " FROM members WHERE name_key = $1", {name_key(name)})
          .rows;
  if (rows.empty()) return std::nullopt;
  return member_from(rows[0]);
}

std::optional<Member> Storage::member_by_id(int64_t id) {
  auto rows = run(std::string("SELECT ") + MEMBER_COLUMNS + " FROM members WHERE id = $1", {id}).rows;
  if (rows.empty()) return std::nullopt;
  return member_from(rows[0]);
}

// An empty result means either an unknown id or a member without a password, so it must not be
// taken for a hash to compare with.
std::string Storage::password_hash(int64_t member_id) {
  auto rows = run("SELECT password_hash FROM members WHERE id = $1", {member_id}).rows;
  return rows.empty() ? std::string() : str(rows[0][0]);
}

// Leaves the member's sessions as they are; ending them takes delete_member_sessions as well.
void Storage::set_password(int64_t member_id, const std::string &password_hash) {
  run("UPDATE members SET password_hash = $2 WHERE id = $1", {member_id, password_hash});
}

// Nothing is deleted: session, device_by_token, member_hashes and officer_hashes leave out
// disabled members, so the change shows at their next query, and enabling the member again brings
// back sessions and devices that have not ended meanwhile.
void Storage::set_disabled(int64_t member_id, bool disabled) {
  run("UPDATE members SET disabled = $2 WHERE id = $1", {member_id, int64_t{disabled ? 1 : 0}});
}

// Sorted by the lower-cased name, disabled members included.
std::vector<Member> Storage::members() {
  std::vector<Member> out;
  for (auto &r : run(std::string("SELECT ") + MEMBER_COLUMNS + " FROM members ORDER BY name_key", {}).rows)
    out.push_back(member_from(r));
  return out;
}

void Storage::set_cert_hash(int64_t member_id, const std::string &hash) {
  // The second condition saves a write when the hash is the same as before.
  run("UPDATE members SET cert_hash = $2 WHERE id = $1 AND cert_hash <> $2", {member_id, hash});
}

// Maps certificate hash to member name. The column is not unique: if two enabled members share a
// hash, the row read last gives the name.
std::map<std::string, std::string> Storage::member_hashes() {
  std::map<std::string, std::string> out;
  for (auto &r : run("SELECT cert_hash, name FROM members WHERE cert_hash <> '' AND disabled = 0", {}).rows)
    out[str(r[0])] = str(r[1]);
  return out;
}

// Counts every role other than 'member' as an officer, so a newly added role is included unless
// this query changes. The order is fixed, so the same set of hashes gives the same list.
std::vector<std::string> Storage::officer_hashes() {
  std::vector<std::string> out;
  for (auto &r :
       run("SELECT cert_hash FROM members WHERE cert_hash <> '' AND disabled = 0 AND role <> 'member' "
           "ORDER BY cert_hash",
           {})
           .rows)
    out.push_back(str(r[0]));
  return out;
}

// member_id ties the invite to an existing member and may be left out, as may created_by. A token
// hash that is already stored breaks the unique rule and throws.
void Storage::create_invite(const std::string &token_hash, Role role, std::optional<int64_t> member_id,
                            std::optional<int64_t> created_by, int64_t expires_at) {
  run("INSERT INTO invites (token_hash, role, member_id, created_by, expires_at) VALUES ($1, $2, $3, $4, $5)",
      {token_hash, std::string(role_name(role)), opt_value(member_id), opt_value(created_by), expires_at});
}

// Looks at an invite without using it up. It must be unused and end after now: with expires_at 100
// it is found at 99 but no longer at 100.
std::optional<Invite> Storage::peek_invite(const std::string &token_hash, int64_t now) {
  // A left join, because an invite without a member would vanish from an inner one.
  auto rows = run("SELECT i.id, i.role, i.member_id, COALESCE(m.name, ''), i.expires_at FROM invites i "
                  "LEFT JOIN members m ON m.id = i.member_id "
                  "WHERE i.token_hash = $1 AND i.used_at IS NULL AND i.expires_at > $2",
                  {token_hash, now})
                  .rows;
  if (rows.empty()) return std::nullopt;
  Invite inv;
  inv.id = num(rows[0][0]);
  inv.role = parse_role(str(rows[0][1])).value_or(Role::member);
  inv.member_id = opt_num(rows[0][2]);
  inv.member_name = str(rows[0][3]);
  inv.expires_at = num(rows[0][4]);
  return inv;
}

// Uses the invite up and returns it as it was read. The lock is released between the read and the
// update, so two callers may both see it unused, but the update changes a row for just one of
// them.
std::optional<Invite> Storage::take_invite(const std::string &token_hash, int64_t now) {
  auto inv = peek_invite(token_hash, now);
  if (!inv) return std::nullopt;
  // The condition on used_at makes the second of two takers at once change nothing.
  auto r = run("UPDATE invites SET used_at = $2 WHERE id = $1 AND used_at IS NULL", {inv->id, now});
  if (r.changes != 1) return std::nullopt;
  return inv;
}

void Storage::create_session(const std::string &id_hash, int64_t member_id, const std::string &csrf,
                             int64_t now, int64_t expires_at) {
  // Sessions that have ended are cleared whenever a new one is made; session ignores them until
  // then.
  run("DELETE FROM sessions WHERE expires_at <= $1", {now});
  run("INSERT INTO sessions (id_hash, member_id, csrf, created_at, expires_at) VALUES ($1, $2, $3, $4, $5)",
      {id_hash, member_id, csrf, now, expires_at});
}

// A session counts while it has not ended and its member is enabled. An unknown, ended or disabled
// one gives the same empty answer.
std::optional<SessionRecord> Storage::session(const std::string &id_hash, int64_t now) {
  auto rows = run("SELECT s.member_id, s.csrf FROM sessions s JOIN members m ON m.id = s.member_id "
                  "WHERE s.id_hash = $1 AND s.expires_at > $2 AND m.disabled = 0",
                  {id_hash, now})
                  .rows;
  if (rows.empty()) return std::nullopt;
  return SessionRecord{num(rows[0][0]), str(rows[0][1])};
}

void Storage::delete_session(const std::string &id_hash) {
  run("DELETE FROM sessions WHERE id_hash = $1", {id_hash});
}

void Storage::delete_member_sessions(int64_t member_id) {
  run("DELETE FROM sessions WHERE member_id = $1", {member_id});
}

// Returns false when the same user_code is still waiting for a decision, so that the caller can
// try another. A decided or expired row does not block the code from being used again.
bool Storage::create_device_code(const std::string &code_hash, const std::string &user_code,
                                 const std::string &device_name, int64_t expires_at, int64_t interval,
                                 int64_t now) {
  auto live =
      run("SELECT COUNT(*) FROM device_codes WHERE user_code = $1 AND status = 'pending' AND expires_at > $2",
          {user_code, now})
          .rows;
  // COUNT(*) yields one row even when nothing matches, so live[0] exists.
  if (num(live[0][0]) != 0) return false;
  run("INSERT INTO device_codes (code_hash, user_code, status, expires_at, poll_interval, created_at, "
      "device_name) "
      "VALUES ($1, $2, 'pending', $3, $4, $5, $6)",
      {code_hash, user_code, expires_at, interval, now, device_name});
  return true;
}

// Returns the code in whatever state it is, expired ones included; the caller has to check status
// and expires_at.
std::optional<DeviceCode> Storage::device_code(const std::string &code_hash) {
  auto rows =
      run(std::string("SELECT ") + CODE_COLUMNS + " FROM device_codes WHERE code_hash = $1", {code_hash})
          .rows;
  if (rows.empty()) return std::nullopt;
  return code_from(rows[0]);
}

// user_code is not unique in the table, as old rows keep theirs, so the newest one that is still
// pending is taken.
std::optional<DeviceCode> Storage::pending_user_code(const std::string &user_code, int64_t now) {
  auto rows = run(std::string("SELECT ") + CODE_COLUMNS +
                      " FROM device_codes WHERE user_code = $1 AND status = 'pending' AND expires_at > $2 "
                      "ORDER BY id DESC LIMIT 1",
                  {user_code, now})
                  .rows;
  if (rows.empty()) return std::nullopt;
  return code_from(rows[0]);
}

// A code can be decided once: the update matches pending rows, so a second decision, or one after
// the expiry, changes nothing and returns false. A denial records the member as well.
bool Storage::decide_device_code(const std::string &user_code, bool approve, int64_t member_id, int64_t now) {
  auto r =
      run("UPDATE device_codes SET status = $2, member_id = $3 "
          "WHERE user_code = $1 AND status = 'pending' AND expires_at > $4",
          {user_code, std::string(approve ? "approved" : "denied"), member_id, now});
  return r.changes > 0;
}

// Stores the time of this poll in milliseconds and the interval that applies from now on, which
// replaces the one given at creation.
void Storage::note_poll(int64_t code_id, int64_t now_ms, int64_t interval) {
  run("UPDATE device_codes SET last_poll = $2, poll_interval = $3 WHERE id = $1",
      {code_id, now_ms, interval});
}

// Moves an approved code to used. Of two polls at once, one changes the row and gets true; a
// caller that creates the device only on true creates it once.
bool Storage::consume_device_code(int64_t code_id) {
  return run("UPDATE device_codes SET status = 'used' WHERE id = $1 AND status = 'approved'", {code_id})
             .changes == 1;
}

int64_t Storage::create_device(int64_t member_id, const std::string &token_hash, const std::string &name,
                               int64_t now) {
  // $4 fills both created_at and last_seen, so a new device counts as seen when it was made.
  auto r = run(
      "INSERT INTO devices (member_id, token_hash, name, created_at, last_seen) VALUES ($1, $2, $3, $4, $4) "
      "RETURNING id",
      {member_id, token_hash, name, now});
  return num(r.rows.at(0)[0]);
}

// The device must not be revoked and its member must be enabled. Name and role come from the
// members table at each call, so a changed role takes effect without a new token.
std::optional<DeviceIdentity> Storage::device_by_token(const std::string &token_hash) {
  auto rows =
      run("SELECT d.id, d.member_id, m.name, m.role FROM devices d JOIN members m ON m.id = d.member_id "
          "WHERE d.token_hash = $1 AND d.revoked_at IS NULL AND m.disabled = 0",
          {token_hash})
          .rows;
  if (rows.empty()) return std::nullopt;
  return DeviceIdentity{num(rows[0][0]), num(rows[0][1]), str(rows[0][2]),
                        parse_role(str(rows[0][3])).value_or(Role::member)};
}

// Revoked devices stay in the table but are left out here.
std::vector<Device> Storage::devices(int64_t member_id) {
  std::vector<Device> out;
  for (auto &r : run("SELECT id, member_id, name, created_at, last_seen FROM devices "
                     "WHERE member_id = $1 AND revoked_at IS NULL ORDER BY id",
                     {member_id})
                     .rows)
    out.push_back(Device{num(r[0]), num(r[1]), str(r[2]), num(r[3]), num(r[4])});
  return out;
}

void Storage::touch_device(int64_t device_id, int64_t now) {
  run("UPDATE devices SET last_seen = $2 WHERE id = $1", {device_id, now});
}

// The member_id condition keeps a member from unlinking somebody else's device by its id. The
// first revocation's time stays: a repeat changes nothing and returns false.
bool Storage::revoke_device(int64_t device_id, int64_t member_id, int64_t now) {
  return run("UPDATE devices SET revoked_at = $3 WHERE id = $1 AND member_id = $2 AND revoked_at IS NULL",
             {device_id, member_id, now})
             .changes == 1;
}

// Looks the token up without the revoked_at condition, so three cases stay apart: no value for an
// unknown token, revoked false for a device unlinked earlier, and true when this call did it.
std::optional<Storage::SelfRevoke> Storage::revoke_device_by_token(const std::string &token_hash,
                                                                   int64_t now) {
  auto rows = run("SELECT id, member_id FROM devices WHERE token_hash = $1", {token_hash}).rows;
  if (rows.empty()) return std::nullopt;
  SelfRevoke r{num(rows[0][0]), num(rows[0][1]), false};
  // The guard in revoke_device makes one of two racing requests the one that unlinked.
  r.revoked = revoke_device(r.device_id, r.member_id, now);
  return r;
}

// Returns the ids that this call revoked. Devices revoked earlier are not among them.
std::vector<int64_t> Storage::revoke_member_devices(int64_t member_id, int64_t now) {
  std::vector<int64_t> ids;
  for (auto &r :
       run("UPDATE devices SET revoked_at = $2 WHERE member_id = $1 AND revoked_at IS NULL RETURNING id",
           {member_id, now})
           .rows)
    ids.push_back(num(r[0]));
  return ids;
}

// The id, the creator's name and the lifted time in p are not stored: the database gives the id,
// the name is joined in on reading, and a new push is not lifted.
int64_t Storage::create_push(const Push &p) {
  auto r = run(
      "INSERT INTO pushes (kind, scope, target_member, target_channel, person_name, person_hash, created_by, "
      "created_at, expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id",
      {std::string(push_kind_name(p.kind)), std::string(push_scope_name(p.scope)), p.target_member,
       p.target_channel, p.person_name, p.person_hash, p.created_by, p.created_at, opt_value(p.expires_at)});
  return num(r.rows.at(0)[0]);
}

// Also returns pushes that are lifted or expired. The inner join loses none, since created_by is
// required and refers to a member.
std::optional<Push> Storage::push(int64_t id) {
  auto rows = run(std::string("SELECT ") + PUSH_COLUMNS +
                      " FROM pushes p JOIN members m ON m.id = p.created_by WHERE p.id = $1",
                  {id})
                  .rows;
  if (rows.empty()) return std::nullopt;
  return push_from(rows[0]);
}

// The first lift keeps its time and member; lifting again changes nothing and returns false.
bool Storage::lift_push(int64_t id, int64_t by, int64_t now) {
  return run("UPDATE pushes SET lifted_at = $3, lifted_by = $2 WHERE id = $1 AND lifted_at IS NULL",
             {id, by, now})
             .changes == 1;
}

// Neither lifted nor past their end, oldest first. The test for null is needed because comparing
// null with $1 is not true in SQL and would drop pushes without an end.
std::vector<Push> Storage::pushes_in_force(int64_t now) {
  std::vector<Push> out;
  for (auto &r :
       run(std::string("SELECT ") + PUSH_COLUMNS +
               " FROM pushes p JOIN members m ON m.id = p.created_by "
               "WHERE p.lifted_at IS NULL AND (p.expires_at IS NULL OR p.expires_at > $1) ORDER BY p.id",
           {now})
           .rows)
    out.push_back(push_from(r));
  return out;
}

// An entry without an actor is stored with null, and audit_log shows it with an empty name.
void Storage::audit(std::optional<int64_t> actor, const std::string &action, const std::string &detail,
                    int64_t now) {
  run("INSERT INTO audit (at, actor, action, detail) VALUES ($1, $2, $3, $4)",
      {now, opt_value(actor), action, detail});
}

// Newest first, one page at a time: pass the smallest id of the last page as before. With ids 1 to
// 5 and limit 2, before 0 gives 5 and 4, then before 4 gives 3 and 2.
std::vector<AuditEntry> Storage::audit_log(int64_t before, int limit) {
  std::vector<AuditEntry> out;
  // Zero or less means from the newest entry, so the bound is set above any real id.
  if (before <= 0) before = INT64_MAX;
  for (auto &r : run("SELECT a.id, a.at, COALESCE(m.name, ''), a.action, a.detail FROM audit a "
                     "LEFT JOIN members m ON m.id = a.actor WHERE a.id < $1 ORDER BY a.id DESC LIMIT $2",
                     {before, int64_t{limit}})
                     .rows)
    out.push_back(AuditEntry{num(r[0]), num(r[1]), str(r[2]), str(r[3]), str(r[4])});
  return out;
}

// pg_notify exists in PostgreSQL alone, so with SQLite this throws when the statement is prepared.
void Storage::notify(const std::string &channel, const std::string &payload) {
  run("SELECT pg_notify($1, $2)", {channel, payload});
}

// Stores the row and sends the notice in one statement, and so in one transaction: listeners get
// the notice after the commit, when the row can already be read. The SELECT reads from up, which
// yields one row for the insert or the update. PostgreSQL only.
void Storage::put_presence(const PresenceRow &row, const std::string &channel, const std::string &payload) {
  run("WITH up AS (INSERT INTO presence (device_id, instance, member_id, member_name, officer, report, "
      "updated_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (device_id) DO UPDATE SET instance = $2, member_id = "
      "$3, "
      "member_name = $4, officer = $5, report = $6, updated_at = $7 RETURNING 1) "
      "SELECT pg_notify($8, $9) FROM up",
      {row.device_id, row.instance, row.member_id, row.member_name, int64_t{row.officer ? 1 : 0}, row.report,
       row.updated_at, channel, payload});
}

// The batch counterpart of put_presence and drop_presence. It holds the mutex from BEGIN to COMMIT
// so that no other thread's statement lands in the transaction, and if one write fails, none of
// the batch stays.
void Storage::write_presence(const std::vector<PresenceWrite> &writes, const std::string &channel) {
  MutexLock lock(mutex_);
  // One transaction for the batch: one commit instead of one per report, and the notices all go out
  // at that commit, after the rows they name are there.
  db_->exec_script("BEGIN");
  try {
    for (const auto &w : writes) {
      // A write without a row means that the device is gone.
      if (w.row) {
        const PresenceRow &row = *w.row;
        db_->run(
            "INSERT INTO presence (device_id, instance, member_id, member_name, officer, report, updated_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (device_id) DO UPDATE SET instance = $2, "
            "member_id = $3, member_name = $4, officer = $5, report = $6, updated_at = $7",
            {row.device_id, row.instance, row.member_id, row.member_name, int64_t{row.officer ? 1 : 0},
             row.report, row.updated_at});
      } else {
        db_->run("DELETE FROM presence WHERE device_id = $1", {w.device_id});
      }
      // PostgreSQL folds equal notices of one transaction into one, so payloads that must arrive
      // separately have to differ.
      db_->run("SELECT pg_notify($1, $2)", {channel, w.payload});
    }
    db_->exec_script("COMMIT");
  } catch (...) {
    try {
      db_->exec_script("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// The SELECT does not read from gone, so the notice goes out even when there was no row to delete.
// PostgreSQL runs the DELETE all the same.
void Storage::drop_presence(int64_t device_id, const std::string &channel, const std::string &payload) {
  run("WITH gone AS (DELETE FROM presence WHERE device_id = $1 RETURNING 1) SELECT pg_notify($2, $3)",
      {device_id, channel, payload});
}

// Two lookups in one. A device_id other than 0 fetches that device's row and ignores
// where_instance; with 0 it returns the rows of the other instances, where_instance being the one
// left out.
std::vector<PresenceRow> Storage::presence_rows(const std::string &where_instance, int64_t device_id) {
  std::vector<PresenceRow> out;
  auto rows = device_id != 0
                  ? run("SELECT device_id, instance, member_id, member_name, officer, report, updated_at "
                        "FROM presence "
                        "WHERE device_id = $1",
                        {device_id})
                  : run("SELECT p.device_id, p.instance, p.member_id, p.member_name, p.officer, p.report, "
                        "p.updated_at "
                        "FROM presence p JOIN instances i ON i.id = p.instance WHERE p.instance <> $1",
                        {where_instance});
  for (auto &r : rows.rows)
    out.push_back(
        PresenceRow{num(r[0]), str(r[1]), num(r[2]), str(r[3]), num(r[4]) != 0, str(r[5]), num(r[6])});
  return out;
}

// Marks this instance as seen, clears out silent ones and returns the ids still listed, its own
// among them. With now 1000 and stale_after 30, an instance last seen at 969 goes and one seen at
// 970 stays.
std::vector<std::string> Storage::heartbeat_instance(const std::string &id, int64_t now,
                                                     int64_t stale_after) {
  run("INSERT INTO instances (id, seen_at) VALUES ($1, $2) ON CONFLICT (id) DO UPDATE SET seen_at = $2",
      {id, now});
  // An instance that stopped without saying so leaves rows behind: they go once it is silent long enough.
  run("DELETE FROM presence WHERE instance IN (SELECT id FROM instances WHERE seen_at < $1)",
      {now - stale_after});
  // This comes after the presence rows are deleted, because that query finds the stale instances
  // in this table.
  run("DELETE FROM instances WHERE seen_at < $1", {now - stale_after});
  std::vector<std::string> live;
  for (auto &r : run("SELECT id FROM instances ORDER BY id", {}).rows) live.push_back(str(r[0]));
  return live;
}

// Presence goes first: if the second delete fails, the instance is still listed and a later
// heartbeat elsewhere can clear it once it is stale.
void Storage::drop_instance(const std::string &id) {
  run("DELETE FROM presence WHERE instance = $1", {id});
  run("DELETE FROM instances WHERE id = $1", {id});
}

namespace {

// In the order that load_music reads them.
const char *MUSIC_CHANNEL_COLUMNS = "id, channel, started_at_ms, paused_at_ms, revision";

}  // namespace

// Builds a channel's music from its row in music_channels plus a query for its tracks. The caller
// must hold the mutex, since this uses db_ directly.
ChannelMusic Storage::load_music(const SqlRow &c) {
  ChannelMusic m;
  m.channel_id = num(c[0]);
  m.channel = str(c[1]);
  m.started_at_ms = num(c[2]);
  m.paused_at_ms = opt_num(c[3]);
  m.revision = num(c[4]);
  auto rows = db_->run(
      "SELECT t.id, t.title, t.artist, t.duration_ms, t.added_by, COALESCE(m.name, ''), t.content_type, "
      "t.file, "
      "t.size FROM music_tracks t LEFT JOIN members m ON m.id = t.added_by WHERE t.channel_id = $1 "
      "ORDER BY t.place, t.id",
      {m.channel_id});
  for (auto &r : rows.rows) {
    MusicTrack t{num(r[0]), str(r[1]), str(r[2]), num(r[3]), num(r[4]),
                 str(r[5]), str(r[6]), str(r[7]), num(r[8])};
    // The rows come in the order of place, so the first is the track playing and the others form
    // the queue.
    if (!m.now)
      m.now = std::move(t);
    else
      m.queue.push_back(std::move(t));
  }
  // A channel without tracks does not count as paused, whatever its row says.
  if (!m.now) m.paused_at_ms.reset();
  return m;
}

// Reads a channel's music, lets edit alter a copy and writes the difference back in one
// transaction. If the tracks are 5, 6, 7 and edit drops the first, row 5 is deleted, 6 and 7 get
// places 0 and 1, and revision 4 becomes 5. edit runs with the mutex held, so it must not call
// back into this Storage.
MusicChange Storage::change_music(const std::string &channel,
                                  const std::function<MusicError(ChannelMusic &)> &edit) {
  MutexLock lock(mutex_);
  const bool pg = dialect_ == SqlDialect::postgres;
  // SQLite: IMMEDIATE takes the write lock at once, so the read below is the state written over.
  db_->exec_script(pg ? "BEGIN" : "BEGIN IMMEDIATE");
  try {
    // Instances over one PostgreSQL change music one at a time: the read-change-write is then exact.
    if (pg) db_->run("SELECT pg_advisory_xact_lock(74658)", {});
    // Makes sure that the channel has a row, so rows.at(0) below finds one. The row stays even if
    // edit then declines.
    db_->run("INSERT INTO music_channels (channel) VALUES ($1) ON CONFLICT (channel) DO NOTHING", {channel});
    auto rows =
        db_->run(std::string("SELECT ") + MUSIC_CHANNEL_COLUMNS + " FROM music_channels WHERE channel = $1",
                 {channel})
            .rows;
    MusicChange out;
    out.music = load_music(rows.at(0));
    ChannelMusic after = out.music;
    out.error = edit(after);
    // Refused or without effect: out.music is still the state that was read, the tracks are
    // untouched and the revision does not move.
    if (out.error != MusicError::none || after == out.music) {
      db_->exec_script("COMMIT");
      return out;
    }
    // Counted from the stored revision, so whatever edit did to the field is overwritten and a
    // change raises it by exactly one.
    after.revision = out.music.revision + 1;
    // Tracks that edit removed are found by comparing ids before and after. Their rows go, but the
    // audio files are not touched here.
    std::vector<int64_t> kept = music_track_ids(after);
    for (int64_t id : music_track_ids(out.music))
      if (std::find(kept.begin(), kept.end(), id) == kept.end())
        db_->run("DELETE FROM music_tracks WHERE id = $1", {id});
    const int64_t now = unix_seconds_now();
    // Pointers into after, so that the ids given below end up in the returned state. The queue
    // must not grow or shrink while they are in use.
    std::vector<MusicTrack *> in_order;
    if (after.now) in_order.push_back(&*after.now);
    for (auto &t : after.queue) in_order.push_back(&t);
    // Places are dealt out anew from 0 without gaps, the playing track first.
    for (int64_t place = 0; place < static_cast<int64_t>(in_order.size()); ++place) {
      MusicTrack &t = *in_order[static_cast<std::size_t>(place)];
      // Id 0 marks a track that edit added; the database numbers its rows from 1.
      if (t.id == 0) {
        auto r = db_->run(
            "INSERT INTO music_tracks (channel_id, place, title, artist, duration_ms, added_by, "
            "content_type, "
            "file, size, added_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
            {after.channel_id, place, t.title, t.artist, t.duration_ms, t.added_by, t.content_type, t.file,
             t.size, now});
        t.id = num(r.rows.at(0)[0]);
      } else {
        // For a track already stored only its place is written, so edits to its title or other
        // fields would not be kept.
        db_->run("UPDATE music_tracks SET place = $2 WHERE id = $1", {t.id, place});
      }
    }
    db_->run("UPDATE music_channels SET started_at_ms = $2, paused_at_ms = $3, revision = $4 WHERE id = $1",
             {after.channel_id, after.started_at_ms, opt_value(after.paused_at_ms), after.revision});
    db_->exec_script("COMMIT");
    out.music = std::move(after);
    out.changed = true;
    return out;
  } catch (...) {
    // Reached by a failed statement and by an exception from edit alike. An error of the rollback
    // is dropped so that the first one is passed on.
    try {
      db_->exec_script("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// The mutex is held over both queries, so no other thread of this instance can change the tracks
// between them.
std::optional<ChannelMusic> Storage::music_by_id(int64_t channel_id) {
  MutexLock lock(mutex_);
  auto rows = db_->run(std::string("SELECT ") + MUSIC_CHANNEL_COLUMNS + " FROM music_channels WHERE id = $1",
                       {channel_id})
                  .rows;
  if (rows.empty()) return std::nullopt;
  return load_music(rows[0]);
}

// Channels that have no tracks are left out: change_music creates rows for them and does not
// delete them.
std::vector<ChannelMusic> Storage::music_channels() {
  MutexLock lock(mutex_);
  std::vector<ChannelMusic> out;
  auto rows =
      db_->run(std::string("SELECT ") + MUSIC_CHANNEL_COLUMNS +
                   " FROM music_channels c WHERE EXISTS (SELECT 1 FROM music_tracks t WHERE t.channel_id = "
                   "c.id) ORDER BY channel",
               {})
          .rows;
  // load_music can run its own queries inside this loop because rows is a finished copy, not an
  // open cursor.
  for (auto &r : rows) out.push_back(load_music(r));
  return out;
}

std::optional<MusicFile> Storage::music_file(int64_t track_id) {
  auto rows = run("SELECT file, content_type, size FROM music_tracks WHERE id = $1", {track_id}).rows;
  if (rows.empty()) return std::nullopt;
  return MusicFile{str(rows[0][0]), str(rows[0][1]), num(rows[0][2])};
}

// Several tracks may name the same file, so each name is listed once. A file stays in the list
// while at least one track refers to it.
std::vector<std::string> Storage::music_files_in_use() {
  std::vector<std::string> out;
  for (auto &r : run("SELECT DISTINCT file FROM music_tracks", {}).rows) out.push_back(str(r[0]));
  return out;
}

// Gives the channel's name for a track, or nothing once the track has been removed.
std::optional<std::string> Storage::music_channel_of(int64_t track_id) {
  auto rows =
      run("SELECT c.channel FROM music_tracks t JOIN music_channels c ON c.id = t.channel_id WHERE t.id = $1",
          {track_id})
          .rows;
  if (rows.empty()) return std::nullopt;
  return str(rows[0][0]);
}

}  // namespace veskar::hub
