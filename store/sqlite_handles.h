// Owners of SQLite's two handles, the connection and the prepared statement, and the few
// calls the crawl store makes through them. A connection and its statements belong to one
// thread at a time: the store gives each connection one user, or guards it with a lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovren {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// A connection; closed (its statements finalised first by their own owners) when it goes.
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

struct SqliteOpened {
  SqliteDb db;        // null when the file could not be opened
  std::string error;  // why, when it could not
};
// Opens `uri` (a "file:" URI, so that query parameters such as immutable=1 count) with
// `flags` (SQLITE_OPEN_READONLY or SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE ...). Extended
// result codes are switched on; a busy file is waited for at most `busy_ms`.
SqliteOpened OpenSqlite(const std::string& uri, int flags, int busy_ms = 0);
// The "file:" URI of a path, with its special characters escaped; `parameters` ("mode=ro",
// "immutable=1") are appended as the query.
std::string SqliteUri(const std::filesystem::path& file, std::string_view parameters = {});

// Runs `sql` (one or more statements without results). Returns "" or the error.
std::string ExecSql(sqlite3* db, const char* sql);

// One prepared statement, finalised when it goes. Text values are bound and read as blobs:
// the crawl's texts are byte strings, and SQLite must not convert them.
class SqliteStatement {
 public:
  SqliteStatement() = default;
  // Prepares `sql` on `db` (kept for the statement's life); ok() tells whether it worked.
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // Parameters are numbered from 1, as in SQL ("?1").
  void Bind(int i, std::int64_t value);
  void Bind(int i, double value);
  void BindBytes(int i, std::string_view bytes);  // a blob, "" included
  void BindText(int i, std::string_view text);    // a text (UTF-8): for the CHECKed words
  void BindNull(int i);
  template <class T>
  void BindOptional(int i, const std::optional<T>& value) {
    if (value) {
      Bind(i, static_cast<std::int64_t>(*value));
    } else {
      BindNull(i);
    }
  }
  // One step: SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Steps to the end (a statement without results); returns SQLITE_DONE or the error code.
  int Run();
  // Back to the start, bindings cleared; ready for the next use.
  void Reset();

  // Columns of the current row, numbered from 0.
  bool IsNull(int column) const;
  std::int64_t Int(int column) const;
  double Real(int column) const;
  std::string Bytes(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A transaction on one connection: BEGIN IMMEDIATE at construction, ROLLBACK when it goes
// without Commit (an error on the way out of a batch leaves the store as it was).
class SqliteTransaction {
 public:
  explicit SqliteTransaction(sqlite3* db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // "" when BEGIN worked, else its error.
  const std::string& begin_error() const { return begin_error_; }
  // COMMIT; returns "" or the error (the transaction is then rolled back).
  std::string Commit();

 private:
  sqlite3* db_;
  std::string begin_error_;
  bool open_ = false;
};

}  // namespace tovren
