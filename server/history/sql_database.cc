/*
 * Opens SQLite files, runs statements on them and turns error codes into exceptions carrying the
 * connection's message. A statement is prepared on an open database, bound, stepped, read while a
 * row stands, then reset for its next use. The message lives in the connection, so it has to be
 * copied before a further call there replaces it. The begin, commit and table test statements are
 * cached with the database and go at Close.
 */
#include "server/history/sql_database.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "common/base/string_util.h"

namespace history {

SqlDatabase::SqlDatabase() = default;

SqlDatabase::~SqlDatabase() { Close(); }

void SqlDatabase::Open(const std::string& path) {
  Close();
  const std::u16string wide = base::NarrowToWide(path.data(), path.size());
  sqlite3* handle = nullptr;
  if (sqlite3_open16(wide.c_str(), &handle) != SQLITE_OK) {
    // Copied into a string, since the message belongs to the connection closed next.
    const std::string reason = handle ? sqlite3_errmsg(handle) : "out of memory";
    // The library hands back a connection even when the open fails.
    sqlite3_close_v2(handle);
    throw sql::Exception(reason);
  }
  handle_ = handle;
  try {
    if (exclusive_) Execute("PRAGMA locking_mode=EXCLUSIVE");
    if (journal_size_limit_ != -1) {
      Execute(base::StringPrintf("PRAGMA journal_size_limit=%d", journal_size_limit_).c_str());
    }
  } catch (...) {
    Close();
    throw;
  }
}

void SqlDatabase::Close() {
  // The cached statements belong to this connection; kept over a reopen, they would still run on
  // the old one.
  begin_.reset();
  commit_.reset();
  table_test_.reset();
  if (handle_) {
    // An open transaction is rolled back by the close.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
}

void SqlDatabase::Fail() const {
  throw sql::Exception(handle_ ? sqlite3_errmsg(handle_) : "database is not open");
}

void SqlDatabase::Execute(const char* sql) {
  if (!handle_) Fail();
  if (sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
}

bool SqlDatabase::RunCached(std::unique_ptr<SqlStatement>* statement, const char* sql) {
  if (!*statement) {
    // Stored only once prepared, so a failed Prepare leaves the slot empty and the next call tries
    // again.
    auto prepared = std::make_unique<SqlStatement>();
    prepared->Prepare(sql, this);
    *statement = std::move(prepared);
  }
  StatementUse use(statement->get());
  return (*statement)->Step();
}

bool SqlDatabase::TableExists(std::string_view name) {
  if (!table_test_) {
    auto prepared = std::make_unique<SqlStatement>();
    prepared->Prepare("SELECT name FROM sqlite_master WHERE type='table' AND name=?", this);
    table_test_ = std::move(prepared);
  }
  // The reset on leaving ends the read; a statement left on its row would keep its read
  // transaction open.
  StatementUse use(table_test_.get());
  table_test_->BindText(0, base::NarrowToWide(name.data(), name.size()));
  return table_test_->Step();
}

void SqlDatabase::Begin() { RunCached(&begin_, "BEGIN TRANSACTION"); }

void SqlDatabase::Commit() { RunCached(&commit_, "COMMIT"); }

// Asks the library instead of keeping a flag, since SQLite itself rolls back on some errors, such
// as a full disk.
bool SqlDatabase::InTransaction() const { return handle_ && !sqlite3_get_autocommit(handle_); }

int64_t SqlDatabase::Changes() const { return handle_ ? sqlite3_changes64(handle_) : 0; }

SqlStatement::~SqlStatement() { Finalize(); }

void SqlStatement::Prepare(const char* sql, SqlDatabase* database) {
  Finalize();
  if (!database->is_open()) database->Fail();
  if (sqlite3_prepare_v2(database->handle(), sql, -1, &statement_, nullptr) != SQLITE_OK) {
    // A failed prepare leaves statement_ null and finalizing null does nothing, so Fail still
    // reads the prepare's message.
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    database->Fail();
  }
  database_ = database;
}

void SqlStatement::Finalize() {
  if (statement_) sqlite3_finalize(statement_);
  statement_ = nullptr;
}

void SqlStatement::CheckBind(int result) {
  if (result == SQLITE_OK) return;
  // Tested before database_ is used, which is null until a first Prepare succeeds.
  if (!statement_) throw sql::Exception("statement is not prepared");
  database_->Fail();
}

void SqlStatement::BindInt(int index, int32_t value) {
  // SQLite counts parameters from 1: index 0 here is its parameter 1.
  CheckBind(sqlite3_bind_int64(statement_, index + 1, value));
}

void SqlStatement::BindInt64(int index, int64_t value) {
  CheckBind(sqlite3_bind_int64(statement_, index + 1, value));
}

void SqlStatement::BindDouble(int index, double value) {
  if (std::isnan(value))
    BindNull(index);
  else
    CheckBind(sqlite3_bind_double(statement_, index + 1, value));
}

void SqlStatement::BindNull(int index) { CheckBind(sqlite3_bind_null(statement_, index + 1)); }

void SqlStatement::BindText(int index, std::u16string_view text) {
  // The length is in bytes: 3 characters give 6. SQLITE_TRANSIENT makes the library copy the text,
  // so a temporary, as in TableExists, may be gone before Step.
  CheckBind(sqlite3_bind_text16(statement_, index + 1, text.data(),
                                static_cast<int>(text.size() * sizeof(char16_t)),
                                SQLITE_TRANSIENT));
}

bool SqlStatement::Step() {
  if (!statement_) throw sql::Exception("statement is not prepared");
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // The message first: the reset below may replace it.
  sql::Exception failure(sqlite3_errmsg(database_->handle()));
  Reset();
  throw failure;
}

void SqlStatement::Reset() {
  if (!statement_) return;
  sqlite3_reset(statement_);
  // sqlite3_reset keeps the bindings, so without this an unbound parameter would reuse its former
  // value.
  sqlite3_clear_bindings(statement_);
}

bool SqlStatement::ColumnIsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int32_t SqlStatement::ColumnInt(int column) const {
  return sqlite3_column_int(statement_, column);
}

int64_t SqlStatement::ColumnInt64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double SqlStatement::ColumnDouble(int column) const {
  if (ColumnIsNull(column)) return std::numeric_limits<double>::quiet_NaN();
  return sqlite3_column_double(statement_, column);
}

std::u16string SqlStatement::ColumnText(int column) const {
  // The text is fetched first, as this converts it to UTF-16, and the byte count then fits that
  // form: 6 bytes make 3 characters. The result is a copy because the pointer ends with the next
  // step or reset.
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement_, column));
  const int bytes = sqlite3_column_bytes16(statement_, column);
  if (!text || bytes < static_cast<int>(sizeof(char16_t))) return std::u16string();
  return std::u16string(text, static_cast<size_t>(bytes) / sizeof(char16_t));
}

}  // namespace history
