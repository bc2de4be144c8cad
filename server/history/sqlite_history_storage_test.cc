// What only the SQLite store has: its file as other readers see it (checked
// with the sqlite3 tool once the store is closed), its exclusive lock, the
// unique pending acknowledgement id, and commits that fail.
#include "server/history/sqlite_history_storage.h"

#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "testing/log_recorder.h"
#include "testing/sqlite_tool.h"
#include "server/history/history_test_support.h"
#include "testing/fake_ticks.h"
#include "testing/test_support.h"

namespace history {
namespace {

using test_support::RunSqliteTool;

// Gives each test a fresh folder, a recording log and a clock that the test moves itself. The
// store is declared last and so destroyed first, while the log, the loop and the folder that its
// closing commit may need still exist.
class SqliteHistoryStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  SqliteHistoryStorage* Open() {
    store_ = std::make_unique<SqliteHistoryStorage>(&log_);
    store_->Open(dir_.path());
    return store_.get();
  }
  std::string File() const { return dir_.path() + "/history"; }
  std::string Tool(const std::string& sql) const { return RunSqliteTool(File(), sql); }
  void Tick() {
    // Moves the clock by one whole commit period, then lets the loop run the timer that has come
    // due.
    test_support::FakeTicks::Advance(kCommitPeriodMs);
    loop_.DoWork();
  }

  test_support::FakeTicks ticks_;
  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir dir_{"history"};
  test_support::LogRecorder log_;
  std::unique_ptr<SqliteHistoryStorage> store_;
};

TEST_F(SqliteHistoryStorageTest, FileHasTheSchemaAndKeepsTextAsUtf16) {
  // Saved so that items_info exists; Open by itself creates only the other two tables.
  Open()->SaveLastValues({{model::TABLE_TS, 1, Value(2, 10), 10}});
  // Locked for others while the store is open.
  EXPECT_NE(Tool("SELECT count(*) FROM timed_data").find("database is locked"),
            std::string::npos);
  store_.reset();

  // SQLite stores the CREATE text as it was given, so even a change of spacing inside the
  // statements shows up here.
  EXPECT_EQ(Tool(".schema"),
            "CREATE TABLE timed_data(time INTEGER, collection_time INTEGER, item_id INTEGER, "
            "value FLOAT, qualifier INTEGER);\n"
            "CREATE INDEX timed_data_index ON timed_data(time, item_id);\n"
            "CREATE TABLE events(time INTEGER, change_mask INTEGER, severity INTEGER, item_id "
            "INTEGER, user_id INTEGER, value FLOAT, qualifier INTEGER, message TEXT, ack_id "
            "INTEGER, ack_time INTEGER, ack_user_id INTEGER);\n"
            "CREATE INDEX events_time_index ON events(time);\n"
            "CREATE UNIQUE INDEX events_ack_index ON events(ack_id);\n"
            "CREATE TABLE items_info(item_id INTEGER, time INTEGER, value FLOAT, qualifier "
            "INTEGER, collection_time INTEGER, change_time INTEGER);\n");
  EXPECT_EQ(Tool("PRAGMA encoding"), "UTF-16le\n");

  // Opening it again creates nothing and keeps what is there.
  Open();
  store_.reset();
  // Three tables and three indexes.
  EXPECT_EQ(Tool("SELECT count(*) FROM sqlite_master"), "6\n");
  // Kind 1 and id 1 make the key 2^32 + 1 = 4294967297.
  EXPECT_EQ(Tool("SELECT * FROM items_info"), "4294967297|10|2.0|0|11|10\n");
}

TEST_F(SqliteHistoryStorageTest, RowsHoldItemKeysTimesAndNulls) {
  SqliteHistoryStorage* store = Open();
  store->WriteValue(model::TABLE_TS, 5, Value(1.5, 10, 0x400));
  store->WriteValue(model::TABLE_TIT, 7, Value(std::nan(""), 20));
  model::EventRecord event;
  event.time = 100;
  event.item = {model::TABLE_TIT, 42};
  event.message = u"Авария";
  event.acked = true;
  event.ack_time = 105;
  event.ack_user_id = 6;
  store->WriteEvent(event);
  // The same record goes on as a pending event with ack_time and ack_user_id still filled in; its
  // row must hold NULL for both.
  event.time = 200;
  event.acked = false;
  event.ack_id = 3;
  store->WriteEvent(event);
  store_.reset();

  // The first key is 2^32 + 5, the second 2 * 2^32 + 7; the qualifier 0x400 prints as 1024, and
  // the NaN, kept as NULL, as an empty field.
  EXPECT_EQ(Tool("SELECT item_id, time, collection_time, value, qualifier FROM timed_data"),
            "4294967301|10|11|1.5|1024\n"
            "8589934599|20|21||0\n");
  EXPECT_EQ(Tool("SELECT time, item_id, message, ack_id, ack_time, ack_user_id FROM events"),
            "100|8589934634|Авария||105|6\n"
            "200|8589934634|Авария|3||\n");
}

// A constraint failure belongs to the statement, not to the file: it goes to the caller, and the
// event is not kept for another try.
TEST_F(SqliteHistoryStorageTest, RefusesASecondEventAwaitingTheSameId) {
  SqliteHistoryStorage* store = Open();
  model::EventRecord event;
  event.ack_id = 4;
  store->WriteEvent(event);
  try {
    store->WriteEvent(event);
    FAIL() << "two events await acknowledgement 4";
  } catch (const platform::sql::Exception& e) {
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: events.ack_id");
  }
  // The store goes on, in its transaction.
  event.ack_id = 5;
  store->WriteEvent(event);
  EXPECT_TRUE(store->database_for_testing()->InTransaction());
  // Ids 4 and 5; the refused event was not counted.
  EXPECT_EQ(store->transaction().uncommitted_writes(), 2u);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SqliteHistoryStorageTest, AFileThatIsNoDatabaseFailsTheOpen) {
  // SQLite checks the header when it first reads a file, not when it opens it, so the error comes
  // after the handle exists and Open has to close it again.
  std::ofstream(File()) << std::string(4096, 'x');
  auto store = std::make_unique<SqliteHistoryStorage>(&log_);
  EXPECT_THROW(store->Open(dir_.path()), platform::sql::Exception);
  EXPECT_FALSE(store->database_for_testing()->is_open());
  store.reset();  // nothing to commit, nothing thrown
  EXPECT_TRUE(log_.lines().empty());
}

// A commit refused because the file is busy leaves the transaction open, unlike one that is rolled
// back, so the next tick can commit it again with whatever was added.
TEST_F(SqliteHistoryStorageTest, ABusyCommitIsKeptAndTriedAgain) {
  Open();
  store_.reset();  // the file exists: the next open only reads it
  // An exclusive connection keeps the locks it has taken. Creating the tables would have held the
  // write lock for good and shut the reader out; having only read, the store lets it in.
  SqliteHistoryStorage* store = Open();

  // Another reader holds the file, so the commit cannot write it.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(File().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // The select inside BEGIN holds a shared lock until the COMMIT below.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM timed_data", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // The insert can go ahead beside a reader; only the commit needs the file to itself.
  store->WriteValue(model::TABLE_TS, 1, Value(1, 10));
  Tick();
  EXPECT_EQ(log_.Count("Commit of 1 writes failed, trying again at the next tick: database is "
                       "locked"),
            1);
  EXPECT_TRUE(store->database_for_testing()->InTransaction());
  EXPECT_EQ(store->transaction().uncommitted_writes(), 1u);

  store->WriteValue(model::TABLE_TS, 1, Value(2, 20));
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(reader);
  Tick();
  EXPECT_EQ(store->transaction().uncommitted_writes(), 0u);
  EXPECT_FALSE(log_.Has("lost"));
  store_.reset();
  EXPECT_EQ(Tool("SELECT time FROM timed_data"), "10\n20\n");
}

TEST_F(SqliteHistoryStorageTest, ARolledBackCommitIsKeptAndWrittenAgain) {
  SqliteHistoryStorage* store = Open();
  sqlite3* db = store->database_for_testing()->handle();
  // A commit hook that refuses turns the COMMIT into a rollback.
  sqlite3_commit_hook(db, [](void*) { return 1; }, nullptr);
  store->WriteValue(model::TABLE_TS, 1, Value(1, 10));
  store->WriteValue(model::TABLE_TS, 1, Value(2, 20));
  Tick();
  EXPECT_EQ(log_.Count("Writes failed, 2 kept to be written again at the next tick"), 1);
  // The rollback has ended the transaction; the two values now exist only in memory.
  EXPECT_FALSE(store->database_for_testing()->InTransaction());

  // Kept meanwhile, written with the rest once a commit goes through.
  sqlite3_commit_hook(db, nullptr, nullptr);
  store->WriteValue(model::TABLE_TS, 1, Value(3, 30));
  Tick();
  // The two values kept from before and the new one.
  EXPECT_EQ(log_.Count("Archiving resumed: 3 kept writes committed, 0 dropped"), 1);
  EXPECT_TRUE(store->database_for_testing()->InTransaction());
  store->WriteValue(model::TABLE_TS, 1, Value(4, 40));
  // The close commits too; its failure is logged, never thrown.
  sqlite3_commit_hook(db, [](void*) { return 1; }, nullptr);
  // No later tick can try again, so the value at time 40 is missing from the file below.
  store_.reset();
  EXPECT_EQ(log_.Count("Commit at close failed, 1 writes lost"), 1);
  EXPECT_EQ(Tool("SELECT time FROM timed_data"), "10\n20\n30\n");
}

TEST_F(SqliteHistoryStorageTest, WritesLostWithTheTransactionThatAreNotKeptAreCounted) {
  SqliteHistoryStorage* store = Open();
  sqlite3* db = store->database_for_testing()->handle();
  sqlite3_commit_hook(db, [](void*) { return 1; }, nullptr);
  // It finds no rows in the empty tables, yet each statement counts as a write.
  store->DeleteItem(model::TABLE_TS, 1);  // two statements, kept by no one
  Tick();
  EXPECT_EQ(log_.Count("Transaction rolled back, 2 writes lost"), 1);
  // A new transaction is already open, unlike after the loss of kept writes.
  EXPECT_TRUE(store->database_for_testing()->InTransaction());
  sqlite3_commit_hook(db, nullptr, nullptr);
}

// Events and acknowledgements reach the file at the end of the pass they
// arrived in, together in one commit; values wait for the period.
TEST_F(SqliteHistoryStorageTest, EventsAndAcknowledgementsAreCommittedAtTheEndOfTheirPass) {
  SqliteHistoryStorage* store = Open();
  int commits = 0;
  // Returning 0 lets the commit proceed. Installed after Open, the hook does not see the commit of
  // the schema.
  sqlite3_commit_hook(
      store->database_for_testing()->handle(),
      [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  store->WriteValue(model::TABLE_TS, 1, Value(1, 10));
  // The clock has not moved, so the commit timer is not due.
  loop_.DoWork();
  EXPECT_EQ(commits, 0);

  model::EventRecord event;
  event.ack_id = 7;
  store->WriteEvent(event);
  store->CommitSoon();
  event.ack_id = 8;
  store->WriteEvent(event);
  store->CommitSoon();
  std::optional<bool> told;
  // The third request for a commit in this pass, after two CommitSoon calls; all of them end in
  // the single commit counted below.
  store->AcknowledgeEventCommitted(7, 100, 3, [&](bool committed) { told = committed; });
  EXPECT_EQ(commits, 0);
  EXPECT_FALSE(told);
  loop_.DoWork();
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(told, true);
  // The value written first went along, since it shares the transaction.
  EXPECT_EQ(store->transaction().uncommitted_writes(), 0u);
  sqlite3_commit_hook(store->database_for_testing()->handle(), nullptr, nullptr);
  store_.reset();
  // Event 7 lost its ack_id and gained user 3; event 8 still waits.
  EXPECT_EQ(Tool("SELECT ack_id, ack_user_id FROM events ORDER BY rowid"), "|3\n8|\n");
}

}  // namespace
}  // namespace history
