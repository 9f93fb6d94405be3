// PostgreSQL behind SqlConnection, through libpq. Each distinct statement text is prepared once on
// the connection under a name of its own and then only executed, parameters sent as text.
#include <libpq-fe.h>

#include <map>

#include "storage/sql.h"

namespace veskar::hub {
namespace {

// Frees a libpq result when its scope ends, also when check throws in between. PQclear accepts
// null, which libpq returns when it could not make a result at all.
struct ResultOwner {
  PGresult *r;
  ~ResultOwner() { PQclear(r); }
};

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(const std::string &url) : conn_(PQconnectdb(url.c_str())) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
      // The destructor does not run for an object whose constructor throws, so the connection is
      // closed here, after its message has been copied into why.
      PQfinish(conn_);
      conn_ = nullptr;
      throw StorageError("cannot connect to PostgreSQL: " + why);
    }
    exec_script("SET client_min_messages = warning");
  }
  ~PostgresConnection() override { PQfinish(conn_); }

  SqlResult run(const std::string &sql, const std::vector<SqlValue> &params) override {
    reconnect_if_lost();
    // The name is a reference into statements_. A std::map keeps it valid while other entries are
    // added, but clear() would not, so reconnect_if_lost has to come first.
    const std::string &name = prepare(sql);
    // Sized up front because values points into these strings: growing the vector later would move
    // them and leave the pointers dangling.
    std::vector<std::string> texts(params.size());
    std::vector<const char *> values(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      if (std::holds_alternative<std::nullptr_t>(params[i])) {
        values[i] = nullptr;
        continue;
      }
      if (auto *n = std::get_if<int64_t>(&params[i]))
        texts[i] = std::to_string(*n);
      else
        texts[i] = std::get<std::string>(params[i]);
      values[i] = texts[i].c_str();
    }
    ResultOwner res{PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.size()), values.data(),
                                   nullptr, nullptr, 0)};
    check(res.r, sql);
    SqlResult out;
    int rows = PQntuples(res.r), cols = PQnfields(res.r);
    out.rows.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
      SqlRow row;
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(res.r, i, c))
          row.emplace_back();
        else
          row.emplace_back(
              std::string(PQgetvalue(res.r, i, c), static_cast<size_t>(PQgetlength(res.r, i, c))));
      }
      out.rows.push_back(std::move(row));
    }
    const char *changed = PQcmdTuples(res.r);
    // PQcmdTuples gives an empty string for commands that have no row count, and stoll would throw
    // on that.
    out.changes = (changed && *changed) ? std::stoll(changed) : 0;
    return out;
  }

  // PQexec takes several statements in one string, which a prepared statement cannot; migrate
  // relies on this.
  void exec_script(const std::string &sql) override {
    reconnect_if_lost();
    ResultOwner res{PQexec(conn_, sql.c_str())};
    check(res.r, "script");
  }

  SqlDialect dialect() const override { return SqlDialect::postgres; }

 private:
  // A restarted server or a dropped connection: connect again; the prepared statements went with it.
  void reconnect_if_lost() {
    // The status turns bad once a call has run into the broken connection, so that call throws and
    // the next one reconnects.
    if (PQstatus(conn_) == CONNECTION_OK) return;
    PQreset(conn_);
    statements_.clear();
    if (PQstatus(conn_) != CONNECTION_OK)
      throw StorageError(std::string("PostgreSQL is gone: ") + PQerrorMessage(conn_));
  }

  void check(PGresult *r, const std::string &what) {
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    std::string why = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
    while (!why.empty() && (why.back() == '\n')) why.pop_back();
    throw StorageError("postgres: " + why + " (" + what.substr(0, 60) + ")");
  }

  // Names count up from the map's size: the first text becomes s1, the second s2. After a
  // reconnect the map is empty and s1 is free again in the new session. A text that fails to
  // prepare is not stored.
  const std::string &prepare(const std::string &sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    std::string name = "s" + std::to_string(statements_.size() + 1);
    ResultOwner res{PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr)};
    check(res.r, sql);
    return statements_.emplace(sql, name).first->second;
  }

  PGconn *conn_;
  std::map<std::string, std::string> statements_;
};

}  // namespace

std::unique_ptr<SqlConnection> open_postgres(const std::string &url) {
  return std::make_unique<PostgresConnection>(url);
}

}  // namespace veskar::hub
