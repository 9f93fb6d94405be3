// SQLite behind SqlConnection. Statements are kept prepared by their text; parameters are bound by
// their "$n" names, so one SQL text serves both engines.
#include <sqlite3.h>

#include <map>

#include "storage/sql.h"

namespace veskar::hub {
namespace {

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(const std::string &path) {
    // NOMUTEX leaves out SQLite's own lock on the connection, so callers must not use it from two
    // threads at once.
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      // A failed open usually still hands back a handle, which has to be closed; closing null does
      // nothing.
      sqlite3_close(db_);
      db_ = nullptr;
      throw StorageError("cannot open " + path + ": " + why);
    }
    // Waits up to 5000 ms for a lock that another connection holds before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    exec_script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
  }

  ~SqliteConnection() override {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto &[sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  SqlResult run(const std::string &sql, const std::vector<SqlValue> &params) override {
    sqlite3_stmt *stmt = prepare(sql);
    // A kept statement may still be mid-run or bound from an earlier call that threw. A reset
    // alone keeps the bindings, so they are cleared too, and a parameter not given this time reads
    // as null.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (size_t i = 0; i < params.size(); ++i) {
      std::string name = "$" + std::to_string(i + 1);
      int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index == 0) continue;  // a parameter the text does not use
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(params[i]))
        rc = sqlite3_bind_null(stmt, index);
      else if (auto *n = std::get_if<int64_t>(&params[i]))
        rc = sqlite3_bind_int64(stmt, index, *n);
      else {
        const auto &s = std::get<std::string>(params[i]);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not depend on how long
        // the caller's string lives.
        rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) throw StorageError(std::string("bind: ") + sqlite3_errmsg(db_));
    }
    SqlResult result;
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        std::string why = sqlite3_errmsg(db_);
        sqlite3_reset(stmt);
        throw StorageError("sqlite: " + why);
      }
      SqlRow row;
      int n = sqlite3_column_count(stmt);
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          // sqlite3_column_text comes before sqlite3_column_bytes because it converts a number to
          // text, and the length must be that of the text: the integer 42 yields "42" and 2.
          auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
      result.rows.push_back(std::move(row));
    }
    // Meaningful after an INSERT, UPDATE or DELETE; a SELECT leaves sqlite3_changes at the earlier
    // count.
    result.changes = sqlite3_changes(db_);
    sqlite3_reset(stmt);
    return result;
  }

  void exec_script(const std::string &sql) override {
    char *error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string why = error ? error : "unknown";
      sqlite3_free(error);
      throw StorageError("sqlite: " + why);
    }
  }

  SqlDialect dialect() const override { return SqlDialect::sqlite; }

 private:
  // Compiles the first statement of the text and ignores what follows it, so several statements
  // belong in exec_script. The map owns the result until the destructor finalizes it.
  sqlite3_stmt *prepare(const std::string &sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
      throw StorageError(std::string("prepare: ") + sqlite3_errmsg(db_));
    statements_.emplace(sql, stmt);
    return stmt;
  }

  sqlite3 *db_ = nullptr;
  std::map<std::string, sqlite3_stmt *> statements_;
};

}  // namespace

std::unique_ptr<SqlConnection> open_sqlite(const std::string &path) {
  return std::make_unique<SqliteConnection>(path);
}

}  // namespace veskar::hub
