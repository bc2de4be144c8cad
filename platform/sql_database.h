// The program's one layer over SQLite, used by every store (the history
// files, and the object store behind the configuration and the GigaBASE
// history store): a database connection opened with the settings its store
// wants, a cache of prepared statements, transactions and a table test, and
// a prepared statement with the binds and column reads the stores use.
//
// Values always go in as bound parameters. Only statement texts that are
// the program's own are prepared or executed: fixed texts, or texts built
// from the names of a fixed schema.
//
// Every failure throws sql::Exception, carrying the library's (extended)
// result code and its error message at the moment of the failure; with
// set_path_in_messages the message starts with "<path>: ". Close and the
// destructors never throw: the connection is closed with sqlite3_close_v2,
// which defers the close until the last statement is finalized, and a
// transaction still open is rolled back first.
//
// A NaN cannot be kept in a REAL column (SQLite turns it into NULL), so
// BindDouble writes NULL for a NaN and ColumnDouble reads NULL back as NaN.
//
// Thread contract: a database and its statements belong to one thread (the
// connection is opened without the library's own locking).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {
namespace sql {

class Exception : public std::runtime_error {
 public:
  Exception(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

  // The library's result code (SQLITE_BUSY, SQLITE_CONSTRAINT_UNIQUE, ...).
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace sql

class SqlDatabase;

class SqlStatement {
 public:
  SqlStatement() = default;
  ~SqlStatement();  // Finalize
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // Prepares the text (up to its end, one statement) on the database, which
  // must outlive the statement or see it finalized first. `long_lived`
  // tells the library the statement is kept for many uses. A failure leaves
  // it unprepared.
  void Prepare(const char* sql, SqlDatabase* database, bool long_lived = false);
  void Finalize();
  bool is_prepared() const { return statement_ != nullptr; }

  // Binds take zero-based parameter indexes.
  void BindInt(int index, int32_t value);
  void BindInt64(int index, int64_t value);
  // NULL for a NaN.
  void BindDouble(int index, double value);
  void BindNull(int index);
  // UTF-16 text, and UTF-8 text. The bytes are copied.
  void BindText(int index, std::u16string_view text);
  void BindText(int index, std::string_view text);
  // The bytes are copied; an empty blob is a blob, not NULL.
  void BindBlob(int index, std::span<const uint8_t> bytes);

  // One step: true for a row, false when done; anything else throws (and
  // resets the statement).
  bool Step();
  // Resets the statement and clears its bindings, ready for the next use.
  void Reset();
  // Resets the statement and keeps its bindings: for a statement whose
  // every parameter is bound anew on each use.
  void ResetKeepingBindings();

  // Zero-based column reads of the current row.
  bool ColumnIsNull(int column) const;
  int32_t ColumnInt(int column) const;
  int64_t ColumnInt64(int column) const;
  // NaN for NULL.
  double ColumnDouble(int column) const;
  // The text as UTF-16; empty for NULL or a text shorter than one
  // character.
  std::u16string ColumnText(int column) const;
  // The text as UTF-8; empty for NULL.
  std::string ColumnUtf8(int column) const;
  // Empty for NULL.
  std::vector<uint8_t> ColumnBlob(int column) const;
  // The same without a copy: valid until the statement steps, resets or
  // reads the column as another type.
  std::span<const uint8_t> ColumnBlobView(int column) const;

 private:
  void CheckBind(int result);

  SqlDatabase* database_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

class SqlDatabase {
 public:
  SqlDatabase();
  ~SqlDatabase();  // Close
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;

  // How Open opens the file.
  enum class Access {
    kReadWrite,
    // For reading alone, as one that nothing changes meanwhile: without
    // locks, a journal or the memory a log is shared through, so that
    // nothing new is made beside it (a disk without a free inode). Only for
    // a file with no journal or log beside it: one there is not read.
    kReadUnchanged,
    // For reading alone, with the write-ahead log and its index
    // ("-shm") read where they lie and never written: nothing of the three
    // files changes, whatever happens to the reader. Needs the index beside
    // the log (else Open's first read fails), and a log beside the file
    // (else the library makes an empty one).
    kReadKeepingLog,
  };

  // Settings applied by Open.
  void set_exclusive(bool exclusive) { exclusive_ = exclusive; }
  bool exclusive() const { return exclusive_; }
  void set_access(Access access) { access_ = access; }
  Access access() const { return access_; }
  // -1 leaves the library's default.
  void set_journal_size_limit(int32_t bytes) { journal_size_limit_ = bytes; }
  // A file created by Open keeps its text as UTF-16le; a file that exists
  // keeps the encoding it has.
  void set_utf16_text(bool utf16) { utf16_text_ = utf16; }
  // How long a statement waits for another connection's lock; 0 (the
  // default) fails at once with SQLITE_BUSY.
  void set_busy_timeout_ms(int ms) { busy_timeout_ms_ = ms; }
  // Failure messages start with the file's path.
  void set_path_in_messages(bool on) { path_in_messages_ = on; }
  // The write-ahead log is checkpointed only when Checkpoint asks: no
  // commit runs one by itself (closing the file's last connection still
  // does, unless the log is kept on close).
  void set_manual_checkpoints(bool manual) { manual_checkpoints_ = manual; }
  // Closing the file's last connection leaves the log and its index as
  // they are, where the library would copy the log into the file and
  // remove both. Takes effect at once on an open connection too.
  void set_keep_log_on_close(bool keep);

  // Opens (or creates) the file at the UTF-8 path, then applies the
  // settings: "PRAGMA encoding='UTF-16le'" when UTF-16 text is set, "PRAGMA
  // locking_mode=EXCLUSIVE" when exclusive, "PRAGMA journal_size_limit=%d"
  // unless the limit is -1. Any failure closes what was opened and throws.
  void Open(const std::string& path);
  // Finalizes the cached statements, rolls back an open transaction and
  // closes the connection; nothing for a closed database. Never throws.
  void Close();
  bool is_open() const { return handle_ != nullptr; }
  // The path of the last Open, kept after Close.
  const std::string& path() const { return path_; }
  // The connection, for tests that reach past the layer.
  sqlite3* handle() const { return handle_; }

  // Runs a fixed statement text (pragmas, table definitions; several
  // statements may follow each other), reading past any rows they yield.
  void Execute(const char* sql);
  // The statement of the text, prepared on first use and kept until Close;
  // reset, with its bindings cleared, whenever it is handed out. Callers
  // reset it again after use (StatementUse) so that it holds no lock.
  SqlStatement* Cached(std::string_view sql);
  // True when a table of that name exists; the test is cached.
  bool TableExists(std::string_view name);
  // "BEGIN TRANSACTION": the locks are taken as the statements need them.
  void Begin();
  // "BEGIN IMMEDIATE": the write lock is taken at once, so the batch never
  // fails half-way for another writer.
  void BeginImmediate();
  void Commit();
  void Rollback();
  // True while a transaction is open (the library's autocommit is off).
  bool InTransaction() const;
  // The number of rows the last finished statement changed.
  int64_t Changes() const;
  // The row id of the last row inserted on this connection.
  int64_t LastInsertId() const;

  // With manual checkpoints: the frames in the write-ahead log as this
  // connection's last commit or checkpoint left them (0 before either).
  int64_t log_frames() const { return log_frames_; }
  // Copies what it can of the write-ahead log into the file without
  // waiting for any other connection, and once the whole log is in and no
  // reader uses it, cuts the log to nothing. True when it did (and for a
  // file without a log); false when a reader holds some of it back.
  // `all_copied`, when given, tells whether every frame of the log is in
  // the file (flushed) now, cut or not.
  bool Checkpoint(bool* all_copied = nullptr);

  // The failure the connection reports now: its code and message.
  sql::Exception Failure() const;
  // Throws Failure().
  [[noreturn]] void Fail() const;
  // Throws sql::Exception for a failure the caller found itself (code
  // SQLITE_ERROR), with the path in front when that is set.
  [[noreturn]] void Fail(const std::string& text) const;

 private:
  // Runs a cached statement once; true when it yielded a row.
  bool RunCached(const char* sql);
  std::string Message(std::string_view text) const;

  sqlite3* handle_ = nullptr;
  std::string path_;
  bool exclusive_ = false;
  Access access_ = Access::kReadWrite;
  bool keep_log_on_close_ = false;
  int32_t journal_size_limit_ = -1;
  bool utf16_text_ = false;
  int busy_timeout_ms_ = 0;
  bool path_in_messages_ = false;
  bool manual_checkpoints_ = false;
  int64_t log_frames_ = 0;
  std::map<std::string, SqlStatement, std::less<>> cache_;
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

}  // namespace platform
