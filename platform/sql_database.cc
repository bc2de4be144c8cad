#include "platform/sql_database.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace platform {
namespace {

// For a statement that may have no database to ask for a message; it therefore never carries the
// path.
constexpr char kNotPrepared[] = "statement is not prepared";

// Nothing here reads the library's memory figures: without them it takes no
// process-wide lock for every allocation it makes (several per row written).
// Set once, before the library starts; a library that some other code
// started already keeps its figures.
void TurnOffMemoryFigures() {
  // The initializer of a local static runs once, even when several threads open databases
  // together. The result is dropped: once the library has started, the call is refused and changes
  // nothing.
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

}  // namespace

SqlDatabase::SqlDatabase() = default;

SqlDatabase::~SqlDatabase() { Close(); }

std::string SqlDatabase::Message(std::string_view text) const {
  if (!path_in_messages_) return std::string(text);
  std::string message = path_;
  message += ": ";
  message += text;
  return message;
}

void SqlDatabase::Open(const std::string& path) {
  TurnOffMemoryFigures();
  // Cached statements belong to the old connection, so a second Open starts with neither.
  Close();
  path_ = path;
  sqlite3* handle = nullptr;
  // A connection belongs to one thread: the library need not lock it on
  // every call.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  std::string name = path;
  if (access_ != Access::kReadWrite) {
    // A URI, with every byte of the path but plain ones escaped.
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    name = "file:";
    for (const char c : path) {
      // A bare '?' would start the URI's parameters and '%' an escape: "a b?.db" becomes
      // "file:a%20b%3F.db". The cast matters because isalnum is undefined for negative values,
      // which UTF-8 bytes are where char is signed.
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
          c == '-') {
        name += c;
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
        name += escaped;
      }
    }
    name += access_ == Access::kReadUnchanged ? "?immutable=1" : "?readonly_shm=1";
  }
  const int result = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  if (result != SQLITE_OK) {
    // Built before the close, since the message text belongs to the connection. A null handle
    // means the library could not allocate one, which leaves just the result code.
    sql::Exception failure(handle ? sqlite3_extended_errcode(handle) : result,
                           Message(handle ? sqlite3_errmsg(handle) : "out of memory"));
    // The library hands back a connection even when the open fails.
    sqlite3_close_v2(handle);
    throw failure;
  }
  handle_ = handle;
  sqlite3_extended_result_codes(handle_, 1);
  sqlite3_db_config(handle_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep_log_on_close_ ? 1 : 0,
                    nullptr);
  if (busy_timeout_ms_ > 0) sqlite3_busy_timeout(handle_, busy_timeout_ms_);
  try {
    // Only a file without a schema takes it; a file that exists keeps its
    // own encoding.
    if (utf16_text_) Execute("PRAGMA encoding='UTF-16le'");
    if (exclusive_) Execute("PRAGMA locking_mode=EXCLUSIVE");
    if (journal_size_limit_ != -1) {
      Execute(("PRAGMA journal_size_limit=" + std::to_string(journal_size_limit_)).c_str());
    }
    log_frames_ = 0;
    // A hook of the connection's own takes the place of the library's
    // checkpoints after commits.
    if (manual_checkpoints_) {
      // The hook keeps a raw pointer to this object, which holds because the class can be neither
      // copied nor moved.
      sqlite3_wal_hook(
          handle_,
          [](void* self, sqlite3*, const char*, int frames) {
            static_cast<SqlDatabase*>(self)->log_frames_ = frames;
            return SQLITE_OK;
          },
          this);
    }
  } catch (...) {
    // The exception has its own copy of the message, so closing cannot change it.
    Close();
    throw;
  }
}

void SqlDatabase::Close() {
  // Pointers handed out by Cached dangle from here on. Finalizing these first lets the connection
  // close at once when no other statement is left.
  cache_.clear();
  if (!handle_) return;
  // Rolled back now, not when the last statement left outside the cache
  // is finalized.
  if (!sqlite3_get_autocommit(handle_))
    sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(handle_);
  handle_ = nullptr;
}

void SqlDatabase::set_keep_log_on_close(bool keep) {
  keep_log_on_close_ = keep;
  if (handle_) sqlite3_db_config(handle_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0, nullptr);
}

bool SqlDatabase::Checkpoint(bool* all_copied) {
  if (!handle_) Fail();
  int frames = 0;
  int copied = 0;
  // Without the busy handler the library copies what it can and gives up
  // on the rest at once, instead of waiting for the readers.
  sqlite3_busy_timeout(handle_, 0);
  const int result =
      sqlite3_wal_checkpoint_v2(handle_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied);
  // Put back before the check below can throw, so that later statements wait for locks as
  // configured.
  sqlite3_busy_timeout(handle_, busy_timeout_ms_);
  if (result != SQLITE_OK && result != SQLITE_BUSY) Fail();
  // A file without a log gives -1 for both.
  if (all_copied) *all_copied = copied == frames;
  // A cut log counts 0. With 120 frames of which a reader lets 80 be copied, this stays 120 and
  // `all_copied` is false.
  log_frames_ = frames > 0 ? frames : 0;
  return result == SQLITE_OK;
}

// Reports the connection's latest error, so call it straight after the failing call. A closed
// database gets SQLITE_MISUSE, which is why methods can call Fail on a null handle.
sql::Exception SqlDatabase::Failure() const {
  if (!handle_) return sql::Exception(SQLITE_MISUSE, Message("database is not open"));
  return sql::Exception(sqlite3_extended_errcode(handle_), Message(sqlite3_errmsg(handle_)));
}

void SqlDatabase::Fail() const { throw Failure(); }

void SqlDatabase::Fail(const std::string& text) const {
  throw sql::Exception(SQLITE_ERROR, Message(text));
}

void SqlDatabase::Execute(const char* sql) {
  if (!handle_) Fail();
  // Stops at the first statement that fails; those before it keep their effect unless a
  // transaction around them is rolled back.
  if (sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
}

SqlStatement* SqlDatabase::Cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    // Two users of the same text share one statement: the second request ends the first one's run.
    it->second.Reset();
    return &it->second;
  }
  // A view need not end in a zero, which Prepare relies on. The entry is added after preparing, so
  // a failure leaves the cache as it was.
  std::string text(sql);
  SqlStatement statement;
  statement.Prepare(text.c_str(), this, /*long_lived=*/true);
  // Map nodes stay in place as others are added, so pointers handed out earlier remain good until
  // Close.
  return &cache_.emplace(std::move(text), std::move(statement)).first->second;
}

bool SqlDatabase::RunCached(const char* sql) {
  SqlStatement* statement = Cached(sql);
  StatementUse use(statement);
  return statement->Step();
}

// Views do not count, nor do temporary tables, which are listed elsewhere. The comparison is
// case-sensitive, though SQLite's own table names are not: "T" is not found for a table "t".
bool SqlDatabase::TableExists(std::string_view name) {
  SqlStatement* test = Cached("SELECT name FROM sqlite_master WHERE type='table' AND name=?");
  StatementUse use(test);
  test->BindText(0, name);
  return test->Step();
}

void SqlDatabase::Begin() { RunCached("BEGIN TRANSACTION"); }

void SqlDatabase::BeginImmediate() { RunCached("BEGIN IMMEDIATE"); }

void SqlDatabase::Commit() { RunCached("COMMIT"); }

void SqlDatabase::Rollback() { RunCached("ROLLBACK"); }

bool SqlDatabase::InTransaction() const { return handle_ && !sqlite3_get_autocommit(handle_); }

int64_t SqlDatabase::Changes() const { return handle_ ? sqlite3_changes64(handle_) : 0; }

int64_t SqlDatabase::LastInsertId() const {
  return handle_ ? sqlite3_last_insert_rowid(handle_) : 0;
}

SqlStatement::~SqlStatement() { Finalize(); }

// Emptying the source keeps its destructor from finalizing the statement that moved.
SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  if (this != &other) {
    Finalize();
    database_ = std::exchange(other.database_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

void SqlStatement::Prepare(const char* sql, SqlDatabase* database, bool long_lived) {
  Finalize();
  if (!database->is_open()) database->Fail();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(database->handle(), sql, -1, long_lived ? SQLITE_PREPARE_PERSISTENT : 0,
                         &statement, nullptr) != SQLITE_OK) {
    sql::Exception failure = database->Failure();
    sqlite3_finalize(statement);
    throw failure;
  }
  // Set after success alone, so a failure leaves the statement unprepared. A text of nothing but
  // blanks or comments succeeds with a null statement, and Step then throws.
  statement_ = statement;
  database_ = database;
}

void SqlStatement::Finalize() {
  // The result just repeats the failure of the last step, which Step has thrown already.
  if (statement_) sqlite3_finalize(statement_);
  statement_ = nullptr;
}

// The null check comes first because `database_` may be null too. Besides a wrong index, binding
// to a statement that was stepped and not reset ends up here.
void SqlStatement::CheckBind(int result) {
  if (result == SQLITE_OK) return;
  if (!statement_) throw sql::Exception(SQLITE_MISUSE, kNotPrepared);
  database_->Fail();
}

void SqlStatement::BindInt(int index, int32_t value) {
  // SQLite counts parameters from one: index 0 here is its parameter 1.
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

// An empty text is a text, not NULL: the library takes a null pointer for
// NULL, so an empty view always points somewhere.
void SqlStatement::BindText(int index, std::u16string_view text) {
  // The length is in bytes, not characters: three UTF-16 units are passed as 6.
  CheckBind(sqlite3_bind_text64(statement_, index + 1,
                                reinterpret_cast<const char*>(text.empty() ? u"" : text.data()),
                                text.size() * sizeof(char16_t), SQLITE_TRANSIENT, SQLITE_UTF16));
}

void SqlStatement::BindText(int index, std::string_view text) {
  CheckBind(sqlite3_bind_text64(statement_, index + 1, text.empty() ? "" : text.data(), text.size(),
                                SQLITE_TRANSIENT, SQLITE_UTF8));
}

void SqlStatement::BindBlob(int index, std::span<const uint8_t> bytes) {
  // Gives an empty blob an address that is not null; with size 0 the byte is never read.
  static const uint8_t kNothing = 0;
  CheckBind(sqlite3_bind_blob64(statement_, index + 1, bytes.empty() ? &kNothing : bytes.data(),
                                bytes.size(), SQLITE_TRANSIENT));
}

bool SqlStatement::Step() {
  if (!statement_) throw sql::Exception(SQLITE_MISUSE, kNotPrepared);
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // The failure first: the reset below may replace the message.
  sql::Exception failure = database_->Failure();
  // This clears the bindings as well, so a retry has to bind its values again.
  Reset();
  throw failure;
}

void SqlStatement::Reset() {
  if (!statement_) return;
  sqlite3_reset(statement_);
  // A reset alone keeps the old values; once cleared, a parameter that is not bound again is NULL.
  sqlite3_clear_bindings(statement_);
}

void SqlStatement::ResetKeepingBindings() {
  // A parameter the caller skips keeps its value from the previous run.
  if (statement_) sqlite3_reset(statement_);
}

bool SqlStatement::ColumnIsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// A larger value loses its upper bits: 4294967301 (2^32 + 5) reads as 5. NULL reads as 0.
int32_t SqlStatement::ColumnInt(int column) const { return sqlite3_column_int(statement_, column); }

int64_t SqlStatement::ColumnInt64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double SqlStatement::ColumnDouble(int column) const {
  // Asked before the read, since SQLite leaves a column's type undefined after a conversion.
  if (ColumnIsNull(column)) return std::numeric_limits<double>::quiet_NaN();
  return sqlite3_column_double(statement_, column);
}

std::u16string SqlStatement::ColumnText(int column) const {
  // The text is fetched before its size, because fetching may convert it to UTF-16 and the size
  // must be that of the converted text.
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement_, column));
  const int bytes = sqlite3_column_bytes16(statement_, column);
  if (!text || bytes < static_cast<int>(sizeof(char16_t))) return std::u16string();
  return std::u16string(text, static_cast<size_t>(bytes) / sizeof(char16_t));
}

std::string SqlStatement::ColumnUtf8(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  const int bytes = sqlite3_column_bytes(statement_, column);
  if (!text || bytes <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes));
}

std::vector<uint8_t> SqlStatement::ColumnBlob(int column) const {
  const std::span<const uint8_t> blob = ColumnBlobView(column);
  return std::vector<uint8_t>(blob.begin(), blob.end());
}

std::span<const uint8_t> SqlStatement::ColumnBlobView(int column) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
  const int bytes = sqlite3_column_bytes(statement_, column);
  // An empty blob comes back as a null pointer, just like NULL; ColumnIsNull tells the two apart.
  if (!data || bytes <= 0) return {};
  return {data, static_cast<size_t>(bytes)};
}

}  // namespace platform
