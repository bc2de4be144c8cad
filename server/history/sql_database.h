// A thin layer over SQLite for the history files: a database that opens a
// file by its UTF-16 name (so a new file keeps its text as UTF-16le) with
// the pragmas the history store wants, runs transactions and a table test,
// and a prepared statement with the binds and column reads the store uses.
// Values always go in as bound parameters; only fixed statement texts of
// the program are prepared or executed.
//
// Failures of the library throw sql::Exception carrying the connection's
// error message at the moment of the failure. Close and the destructors
// never throw: the connection is closed with sqlite3_close_v2, which defers
// the close until the last statement is finalized.
//
// A NaN cannot be kept in a REAL column (SQLite turns it into NULL), so
// BindDouble writes NULL for a NaN and ColumnDouble reads NULL back as NaN.
//
// Thread contract: a database and its statements belong to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace history {
namespace sql {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sql

class SqlStatement;

class SqlDatabase {
 public:
  SqlDatabase();
  ~SqlDatabase();  // Close
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;

  // Settings applied by Open.
  void set_exclusive(bool exclusive) { exclusive_ = exclusive; }
  // -1 leaves the library's default.
  void set_journal_size_limit(int32_t bytes) { journal_size_limit_ = bytes; }

  // Opens (or creates) the file at the UTF-8 path through the library's
  // UTF-16 open, then applies "PRAGMA locking_mode=EXCLUSIVE" when exclusive
  // and "PRAGMA journal_size_limit=%d" unless the limit is -1. Any failure
  // closes what was opened and throws.
  void Open(const std::string& path);
  // Finalizes the cached statements and closes the connection; nothing for
  // a closed database. Never throws.
  void Close();
  bool is_open() const { return handle_ != nullptr; }
  sqlite3* handle() const { return handle_; }

  // Runs a fixed statement text (pragmas, table definitions), reading past
  // any rows it yields.
  void Execute(const char* sql);
  // True when a table of that name exists; the test is prepared once.
  bool TableExists(std::string_view name);
  void Begin();
  void Commit();
  // True while a transaction is open (the library's autocommit is off).
  bool InTransaction() const;
  // The number of rows the last finished statement changed.
  int64_t Changes() const;

  // Throws sql::Exception with the connection's current message.
  [[noreturn]] void Fail() const;

 private:
  // Prepares the statement on first use, then steps it once.
  bool RunCached(std::unique_ptr<SqlStatement>* statement, const char* sql);

  sqlite3* handle_ = nullptr;
  bool exclusive_ = false;
  int32_t journal_size_limit_ = -1;
  std::unique_ptr<SqlStatement> begin_;
  std::unique_ptr<SqlStatement> commit_;
  std::unique_ptr<SqlStatement> table_test_;
};

class SqlStatement {
 public:
  SqlStatement() = default;
  ~SqlStatement();  // Finalize
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // Prepares the whole text on the database, which must outlive the
  // statement (or see it finalized first). A failure leaves it unprepared.
  void Prepare(const char* sql, SqlDatabase* database);
  void Finalize();
  bool is_prepared() const { return statement_ != nullptr; }

  // Binds take zero-based parameter indexes.
  void BindInt(int index, int32_t value);
  void BindInt64(int index, int64_t value);
  // NULL for a NaN.
  void BindDouble(int index, double value);
  void BindNull(int index);
  void BindText(int index, std::u16string_view text);

  // One step: true for a row, false when done; anything else throws (and
  // resets the statement).
  bool Step();
  // Resets the statement and clears its bindings, ready for the next use.
  void Reset();

  // Zero-based column reads of the current row.
  bool ColumnIsNull(int column) const;
  int32_t ColumnInt(int column) const;
  int64_t ColumnInt64(int column) const;
  // NaN for NULL.
  double ColumnDouble(int column) const;
  // The text as UTF-16; empty for NULL or a text shorter than one
  // character.
  std::u16string ColumnText(int column) const;

 private:
  void CheckBind(int result);

  SqlDatabase* database_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Resets a statement (and clears its bindings) when it leaves the scope, so
// a failed use never leaves it half-run.
class StatementUse {
 public:
  explicit StatementUse(SqlStatement* statement) : statement_(statement) {}
  ~StatementUse() { statement_->Reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  SqlStatement* statement_;
};

}  // namespace history
