/*
 * Wraps the SQLite calls the store makes: opening a connection from a file URI with extended codes
 * and a busy wait, building that URI with escapes, running plain SQL, and owning one prepared
 * statement and one immediate transaction. A statement is prepared persistent, bound, stepped with
 * Step or Run, then Reset before reuse; a failed prepare leaves it null, which ok() reports. A
 * transaction begins at construction and either commits or is rolled back by its destructor while
 * SQLite still reports it open.
 */
#include "store/sqlite_handles.h"

#include <utility>

namespace tovren {

SqliteOpened OpenSqlite(const std::string& uri, int flags, int busy_ms) {
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_URI is always added so that the query parameters SqliteUri appends take effect.
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, flags | SQLITE_OPEN_URI, nullptr);
  SqliteDb db(raw);  // owned even when the open failed: sqlite3_open_v2 may leave a handle
  if (rc != SQLITE_OK) {
    // A handle gives the specific message; without one only the result code's generic text is
    // left.
    return {nullptr, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_ms);
  return {std::move(db), {}};
}

std::string SqliteUri(const std::filesystem::path& file, std::string_view parameters) {
  std::string uri = "file:";
  for (const char c : std::filesystem::absolute(file).string()) {
    // The characters a URI path cannot hold as they are.
    if (c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x21) {
      static const char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      uri += c;
    }
  }
  if (!parameters.empty()) {
    uri += '?';
    uri += parameters;
  }
  return uri;
}

std::string ExecSql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  // sqlite3_exec's own message is preferred; otherwise the connection's last error is used.
  std::string error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return error;
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) {
  // The length is passed explicitly, so `sql` need not be NUL-terminated.
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  // After the swap, this statement's old handle is finalised when `other` is destroyed.
  std::swap(stmt_, other.stmt_);
  return *this;
}

void SqliteStatement::Bind(int i, std::int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
void SqliteStatement::Bind(int i, double value) { sqlite3_bind_double(stmt_, i, value); }
void SqliteStatement::BindBytes(int i, std::string_view bytes) {
  // A zero-length blob, not NULL, for "": sqlite3_bind_blob takes a null pointer for NULL.
  sqlite3_bind_blob64(stmt_, i, bytes.empty() ? "" : bytes.data(), bytes.size(),
                      SQLITE_TRANSIENT);
}
void SqliteStatement::BindText(int i, std::string_view text) {
  sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void SqliteStatement::BindNull(int i) { sqlite3_bind_null(stmt_, i); }

int SqliteStatement::Step() { return sqlite3_step(stmt_); }

int SqliteStatement::Run() {
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt_);
  return rc;
}

void SqliteStatement::Reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps bindings; clearing them makes any parameter left unbound NULL on the next
  // use.
  sqlite3_clear_bindings(stmt_);
}

bool SqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
std::int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
double SqliteStatement::Real(int column) const { return sqlite3_column_double(stmt_, column); }
std::string SqliteStatement::Bytes(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // A NULL or zero-length column gives a null pointer, and both read as "".
  return data != nullptr ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                         : std::string();
}

SqliteTransaction::SqliteTransaction(sqlite3* db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so a busy file fails here, after the busy timeout,
  // rather than at the first write.
  begin_error_ = ExecSql(db_, "BEGIN IMMEDIATE");
  open_ = begin_error_.empty();
}

SqliteTransaction::~SqliteTransaction() {
  // An error such as a full disk may have rolled the transaction back already.
  if (open_ && sqlite3_get_autocommit(db_) == 0) ExecSql(db_, "ROLLBACK");
}

std::string SqliteTransaction::Commit() {
  // After a successful commit, a second call returns "no transaction".
  if (!open_) return begin_error_.empty() ? "no transaction" : begin_error_;
  std::string error = ExecSql(db_, "COMMIT");
  // A failed COMMIT (a full disk) leaves the transaction open; the destructor rolls it back.
  if (error.empty()) open_ = false;
  return error;
}

}  // namespace tovren
