// The one seam between the hub's storage and a database engine: run a statement with $1..$n
// parameters (prepared once per text and kept), or a script without parameters. One connection is
// used by one thread at a time; Storage's lock sees to that. Every failure throws StorageError.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace veskar::hub {

struct StorageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;  // every column as text, or null

struct SqlResult {
  std::vector<SqlRow> rows;
  int64_t changes = 0;  // rows that an INSERT, UPDATE or DELETE touched
};

enum class SqlDialect { sqlite, postgres };

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual SqlResult run(const std::string &sql, const std::vector<SqlValue> &params) = 0;
  virtual void exec_script(const std::string &sql) = 0;
  virtual SqlDialect dialect() const = 0;
};

// Opens (creating when missing) the SQLite file.
std::unique_ptr<SqlConnection> open_sqlite(const std::string &path);
// Connects to PostgreSQL with a libpq connection string ("postgresql://..." or "host=... dbname=...").
std::unique_ptr<SqlConnection> open_postgres(const std::string &url);

}  // namespace veskar::hub
