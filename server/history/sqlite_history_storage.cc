/*
 * Keeps values, events and last values in one SQLite file and routes the writes made after Open
 * through a shared transaction. Open prepares the fixed statements once; afterwards reads bind and
 * step them directly, while writes are handed to transaction_ as closures, which it runs and, for
 * the kept kinds, can run again after a lost transaction. The constructor gives transaction_ the
 * callbacks to begin, commit, roll back and re-insert values, so control passes from a public
 * method to transaction_ and back into this class. The prepared statements are shared, so each use
 * has to leave its statement reset for the next.
 */
#include "server/history/sqlite_history_storage.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "common/base/file_path.h"

namespace history {
namespace {

using platform::SqlStatement;
using platform::StatementUse;

constexpr char kCreateValues[] =
    "CREATE TABLE timed_data(time INTEGER, collection_time INTEGER, item_id INTEGER, value "
    "FLOAT, qualifier INTEGER)";
// Time leads, which serves both the range reads and the cleanup by time; item_id then narrows a
// range to one item inside the index.
constexpr char kCreateValuesIndex[] = "CREATE INDEX timed_data_index ON timed_data(time, item_id)";
constexpr char kCreateEvents[] =
    "CREATE TABLE events(time INTEGER, change_mask INTEGER, severity INTEGER, item_id INTEGER, "
    "user_id INTEGER, value FLOAT, qualifier INTEGER, message TEXT, ack_id INTEGER, ack_time "
    "INTEGER, ack_user_id INTEGER)";
constexpr char kCreateEventsTimeIndex[] = "CREATE INDEX events_time_index ON events(time)";
// SQLite treats NULLs as distinct in a unique index, so any number of acknowledged events, whose
// ack_id is NULL, can coexist.
constexpr char kCreateEventsAckIndex[] = "CREATE UNIQUE INDEX events_ack_index ON events(ack_id)";
constexpr char kCreateLastValues[] =
    "CREATE TABLE items_info(item_id INTEGER, time INTEGER, value FLOAT, qualifier INTEGER, "
    "collection_time INTEGER, change_time INTEGER)";
constexpr char kDropLastValues[] = "DROP TABLE IF EXISTS items_info";
constexpr char kSelectLastValues[] =
    "SELECT item_id, time, value, qualifier, collection_time, change_time FROM items_info";
constexpr char kInsertLastValue[] =
    "INSERT INTO items_info(item_id, time, value, qualifier, collection_time, change_time) "
    "VALUES (?, ?, ?, ?, ?, ?)";

#define SELECT_EVENTS                                                        \
  "SELECT time, change_mask, severity, item_id, user_id, value, qualifier, " \
  "message, ack_id, "                                                        \
  "ack_time, ack_user_id FROM events WHERE time>=? AND time<=?"

// In the order of SqliteHistoryStorage::StatementId.
constexpr const char* kStatementTexts[] = {
    "INSERT INTO timed_data(item_id, time, collection_time, value, qualifier) VALUES(?, ?, ?, ?, "
    "?)",
    // Ordered, so that a reader gets the values as they follow in time.
    "SELECT time, collection_time, value, qualifier FROM timed_data WHERE item_id=? AND time>=? "
    "AND time<=? ORDER BY time",
    "DELETE FROM timed_data WHERE item_id=?",
    "DELETE FROM timed_data WHERE time<=?",
    "INSERT INTO events(time, change_mask, severity, item_id, user_id, value, qualifier, message, "
    "ack_id, ack_time, ack_user_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    SELECT_EVENTS,
    SELECT_EVENTS " AND ack_id ISNULL",
    SELECT_EVENTS " AND ack_id NOTNULL",
    "UPDATE events SET ack_id=NULL, ack_time=?, ack_user_id=? WHERE ack_id=?",
    "DELETE FROM events WHERE item_id=?",
    // An event still awaiting acknowledgement stays, however old.
    "DELETE FROM events WHERE time<=? AND ack_id ISNULL",
};

#undef SELECT_EVENTS

constexpr int64_t kNoUpperBound = std::numeric_limits<int64_t>::max();

// A time as the file keeps it: the 64 bits as a signed integer.
int64_t Stored(base::FileTime time) { return static_cast<int64_t>(time); }

// A period bound: file times past the signed range count as no bound.
int64_t Bound(base::FileTime time) {
  // Without the clamp a time such as 2^63 would turn into the most negative integer and, as an
  // upper end, shut out the whole period.
  return time > static_cast<base::FileTime>(kNoUpperBound) ? kNoUpperBound : Stored(time);
}

// Zero means no end here. The cleanups use Bound instead, so a cut of 0 stays a cut at 0 and does
// not empty the table.
int64_t UpperBound(base::FileTime to) { return to == 0 ? kNoUpperBound : Bound(to); }

base::FileTime TimeOf(const SqlStatement& statement, int column) {
  return static_cast<base::FileTime>(statement.ColumnInt64(column));
}

// Whether the failure being handled is the file's (full, unwritable, out
// of memory) rather than the statement's own.
bool StorageFailed() {
  // Rethrows the exception in flight to learn its type, so this may run only inside a catch
  // handler; with none active, the bare throw ends the program.
  try {
    throw;
  } catch (const platform::sql::Exception& e) {
    // Extended result codes keep the primary code in their low byte: SQLITE_IOERR_WRITE is 778, or
    // 0x30A, which leaves 0x0A, SQLITE_IOERR.
    const int code = e.code() & 0xFF;
    return code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_NOMEM;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The callbacks capture this and touch db_ and statements_, which the class declares before
// transaction_: they are built before it and destroyed after it, and that order has to stay.
SqliteHistoryStorage::SqliteHistoryStorage(base::LogTarget* log)
    : transaction_(log, {[this] { db_.Begin(); }, [this] { db_.Commit(); },
                         [this] { return db_.InTransaction(); }, [this] { db_.Rollback(); },
                         [this](uint8_t kind, uint32_t id, const model::TVQ& value) {
                           InsertValue(kind, id, value);
                         },
                         &StorageFailed}) {
  // Catches a text or an id added without its partner, but not two entries in the wrong order.
  static_assert(std::size(kStatementTexts) == kStatementCount);
}

SqliteHistoryStorage::~SqliteHistoryStorage() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Finish comes first, because the last commit still needs the open database and the prepared
  // statements.
  transaction_.Finish();
  Close();
}

void SqliteHistoryStorage::Close() {
  // A statement left prepared would hold on to its connection, and with it the file, so all of
  // them go before the database.
  for (SqlStatement& statement : statements_) statement.Finalize();
  db_.Close();
}

void SqliteHistoryStorage::Open(const std::string& directory) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Close();
  try {
    db_.set_utf16_text(true);
    db_.set_exclusive(true);
    db_.set_journal_size_limit(kHistoryJournalSizeLimit);
    db_.Open(base::JoinPath(directory, kSqliteHistoryFile));
    // One transaction around the whole schema: a failure half way leaves no table without its
    // indexes, which the checks below, asking for tables alone, would not notice at the next open.
    db_.Begin();
    if (!db_.TableExists("timed_data")) {
      db_.Execute(kCreateValues);
      db_.Execute(kCreateValuesIndex);
    }
    if (!db_.TableExists("events")) {
      db_.Execute(kCreateEvents);
      db_.Execute(kCreateEventsTimeIndex);
      db_.Execute(kCreateEventsAckIndex);
    }
    // Prepared only now, since SQLite resolves table names while compiling and a new file had none
    // until the lines above.
    statements_[kSelectValues].Prepare(kStatementTexts[kSelectValues], &db_);
    for (int i = 0; i < kStatementCount; ++i)
      if (i != kSelectValues) statements_[i].Prepare(kStatementTexts[i], &db_);
    // SQLite does not nest BEGIN, so this transaction has to end before the shared one can begin.
    db_.Commit();
    transaction_.Start();
  } catch (...) {
    // Closing rolls back whatever the open had begun.
    Close();
    throw;
  }
}

int32_t SqliteHistoryStorage::RunWrite(SqlStatement* statement) {
  StatementUse use(statement);
  while (statement->Step()) {
  }
  // Reached only when the statement succeeded: an insert refused by the unique index is not
  // counted.
  transaction_.CountWrite();
  return ClampedCount(db_.Changes());
}

void SqliteHistoryStorage::ReadLastValues(std::vector<LastValueRecord>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The table is missing until the first SaveLastValues; out is then left as it was.
  if (!db_.TableExists("items_info")) return;
  SqlStatement select;
  // Not among the statements prepared by Open, where it would fail on a file that has no
  // items_info yet.
  select.Prepare(kSelectLastValues, &db_);
  while (select.Step()) {
    const uint64_t key = static_cast<uint64_t>(select.ColumnInt64(0));
    LastValueRecord record;
    record.kind = ItemKeyKind(key);
    record.id = ItemKeyId(key);
    record.value.time = TimeOf(select, 1);
    record.value.value = select.ColumnDouble(2);
    record.value.qualifier = static_cast<uint32_t>(select.ColumnInt64(3));
    record.value.collection_time = TimeOf(select, 4);
    record.change_time = TimeOf(select, 5);
    out->push_back(record);
  }
}

// Appends the item's values with from <= time <= to, a to of 0 meaning no end. It shares the
// connection with the writes, so it also sees rows of the open transaction.
void SqliteHistoryStorage::ReadValues(uint8_t kind, uint32_t id, base::FileTime from,
                                      base::FileTime to, std::vector<model::TVQ>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SqlStatement& select = statements_[kSelectValues];
  StatementUse use(&select);
  // The key joins kind and id in one integer: kind 1 with id 5 gives 4294967301, which is 2^32 +
  // 5.
  select.BindInt64(0, static_cast<int64_t>(ItemKey(kind, id)));
  select.BindInt64(1, Bound(from));
  select.BindInt64(2, UpperBound(to));
  while (select.Step()) {
    model::TVQ tvq;
    tvq.time = TimeOf(select, 0);
    tvq.collection_time = TimeOf(select, 1);
    tvq.value = select.ColumnDouble(2);
    tvq.qualifier = static_cast<uint32_t>(select.ColumnInt64(3));
    out->push_back(tvq);
  }
}

void SqliteHistoryStorage::SaveLastValues(const std::vector<LastValueRecord>& records) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Kept like a value: the manual values among them must not be lost to a
  // full disk any more than their lock is.
  transaction_.WriteKept([this, records] {
    // Replaces the whole set. Dropping a table is transactional in SQLite, so a rollback brings
    // the previous rows back; the closure owns a copy of the records because it may run again
    // after the caller's vector is gone.
    db_.Execute(kDropLastValues);
    db_.Execute(kCreateLastValues);
    SqlStatement insert;
    insert.Prepare(kInsertLastValue, &db_);
    for (const LastValueRecord& record : records) {
      insert.BindInt64(0, static_cast<int64_t>(ItemKey(record.kind, record.id)));
      insert.BindInt64(1, Stored(record.value.time));
      insert.BindDouble(2, record.value.value);
      insert.BindInt64(3, record.value.qualifier);
      insert.BindInt64(4, Stored(record.value.collection_time));
      insert.BindInt64(5, Stored(record.change_time));
      RunWrite(&insert);
    }
  });
}

void SqliteHistoryStorage::WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transaction_.WriteValue(kind, id, value);
}

void SqliteHistoryStorage::InsertValue(uint8_t kind, uint32_t id, const model::TVQ& value) {
  // The hottest write: every parameter is bound each time, so one reset
  // that keeps the bindings readies the statement (a failed step resets it
  // by itself).
  SqlStatement& insert = statements_[kInsertValue];
  insert.BindInt64(0, static_cast<int64_t>(ItemKey(kind, id)));
  insert.BindInt64(1, Stored(value.time));
  insert.BindInt64(2, Stored(value.collection_time));
  insert.BindDouble(3, value.value);
  insert.BindInt64(4, value.qualifier);
  insert.Step();
  insert.ResetKeepingBindings();
  transaction_.CountWrite();
}

void SqliteHistoryStorage::ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                                      std::deque<model::EventRecord>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // With a single flag set the query itself filters; with both, or none, all events of the period
  // are read and the check in the loop decides: both flags let every row through, a filter of 0
  // lets none.
  SqlStatement& select = statements_[filter == kEventsAcknowledged     ? kSelectAckedEvents
                                     : filter == kEventsUnacknowledged ? kSelectUnackedEvents
                                                                       : kSelectEvents];
  StatementUse use(&select);
  select.BindInt64(0, Bound(from));
  select.BindInt64(1, UpperBound(to));
  while (select.Step()) {
    const bool acked = select.ColumnIsNull(8);
    if (!(filter & (acked ? kEventsAcknowledged : kEventsUnacknowledged))) continue;
    model::EventRecord event;
    event.time = TimeOf(select, 0);
    event.change_mask = select.ColumnInt(1);
    event.severity = select.ColumnInt(2);
    const uint64_t key = static_cast<uint64_t>(select.ColumnInt64(3));
    event.item.kind = static_cast<model::TableKind>(ItemKeyKind(key));
    event.item.id = static_cast<int32_t>(ItemKeyId(key));
    event.user_id = select.ColumnInt(4);
    event.value = select.ColumnDouble(5);
    event.qualifier = static_cast<uint32_t>(select.ColumnInt64(6));
    event.message = select.ColumnText(7);
    event.acked = acked;
    event.ack_id = acked ? 0 : select.ColumnInt(8);
    event.ack_time = select.ColumnIsNull(9) ? 0 : TimeOf(select, 9);
    event.ack_user_id = select.ColumnIsNull(10) ? 0 : select.ColumnInt(10);
    out->push_back(std::move(event));
  }
}

void SqliteHistoryStorage::WriteEvent(const model::EventRecord& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The event is copied into the closure, which may run again after the caller has changed or
  // dropped its own.
  transaction_.WriteKept([this, event] {
    SqlStatement& insert = statements_[kInsertEvent];
    StatementUse use(&insert);
    insert.BindInt64(0, Stored(event.time));
    insert.BindInt(1, event.change_mask);
    insert.BindInt(2, event.severity);
    insert.BindInt64(3, static_cast<int64_t>(ItemKey(event.item.kind,
                                                     static_cast<uint32_t>(event.item.id))));
    insert.BindInt(4, event.user_id);
    insert.BindDouble(5, event.value);
    insert.BindInt64(6, event.qualifier);
    insert.BindText(7, event.message);
    // The row gets either an ack_id or the time and user of the acknowledgement, never both,
    // whatever else the record carries. The selects and the cleanup rely on this to tell the two
    // states apart by ack_id alone.
    if (event.acked) {
      insert.BindNull(8);
      insert.BindInt64(9, Stored(event.ack_time));
      insert.BindInt(10, event.ack_user_id);
    } else {
      insert.BindInt(8, event.ack_id);
      insert.BindNull(9);
      insert.BindNull(10);
    }
    RunWrite(&insert);
  });
}

bool SqliteHistoryStorage::AcknowledgeEvent(int32_t ack_id, base::FileTime time,
                                            int32_t user_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  WriteAcknowledgement(ack_id, time, user_id, {});
  return true;
}

void SqliteHistoryStorage::AcknowledgeEventCommitted(int32_t ack_id, base::FileTime time,
                                                     int32_t user_id, CommitDone done) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  WriteAcknowledgement(ack_id, time, user_id, std::move(done));
  // Asked for after the update has been handed over, so that the commit can include it.
  transaction_.CommitSoon();
}

void SqliteHistoryStorage::CommitSoon() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  transaction_.CommitSoon();
}

bool SqliteHistoryStorage::CommitNow() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return transaction_.CommitNow();
}

// Finds the event by its pending id, at most one because of the unique index, and clears that id,
// which frees it for a later event. An unknown id changes no row and still counts as a write. An
// empty done means nobody waits for the commit.
void SqliteHistoryStorage::WriteAcknowledgement(int32_t ack_id, base::FileTime time,
                                                int32_t user_id, CommitDone done) {
  transaction_.WriteKept(
      [this, ack_id, time, user_id] {
        SqlStatement& update = statements_[kAcknowledgeEvent];
        StatementUse use(&update);
        update.BindInt64(0, Stored(time));
        update.BindInt(1, user_id);
        update.BindInt(2, ack_id);
        RunWrite(&update);
      },
      std::move(done));
}

int32_t SqliteHistoryStorage::CleanupEvents(base::FileTime cut) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Write returns the closure's result, so the closure has run by then and may capture by
  // reference; unlike a kept write it is not repeated after a rollback.
  return transaction_.Write([&] {
    SqlStatement& remove = statements_[kDeleteEventsUpTo];
    StatementUse use(&remove);
    remove.BindInt64(0, Bound(cut));
    return RunWrite(&remove);
  });
}

int32_t SqliteHistoryStorage::DeleteItem(uint8_t kind, uint32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return transaction_.Write([&] {
    const int64_t key = static_cast<int64_t>(ItemKey(kind, id));
    int32_t removed = 0;
    // Both deletes run in one Write and their counts add up: 3 values and 2 events give 5. Unlike
    // the cleanup, this also removes events still awaiting acknowledgement.
    for (StatementId which : {kDeleteItemValues, kDeleteItemEvents}) {
      SqlStatement& remove = statements_[which];
      StatementUse use(&remove);
      remove.BindInt64(0, key);
      removed += RunWrite(&remove);
    }
    return removed;
  });
}

int32_t SqliteHistoryStorage::Cleanup(base::FileTime cut) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t values = transaction_.Write([&] {
    SqlStatement& remove = statements_[kDeleteValuesUpTo];
    StatementUse use(&remove);
    remove.BindInt64(0, Bound(cut));
    return RunWrite(&remove);
  });
  return values + CleanupEvents(cut);
}

}  // namespace history
