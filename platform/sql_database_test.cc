#include "platform/sql_database.h"

#include <sqlite3.h>

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using test_support::ScopedTempDir;

// One row of a pragma, read on the connection.
std::string Pragma(SqlDatabase* db, const char* name) {
  // Local, so it is finalized on return and does not add to a later count of open statements.
  SqlStatement statement;
  statement.Prepare((std::string("PRAGMA ") + name).c_str(), db);
  EXPECT_TRUE(statement.Step());
  const std::u16string text = statement.ColumnText(0);
  // Narrows each UTF-16 unit to one char, which is enough for the ASCII answers compared here.
  // Numbers arrive as text too: "104857600".
  return std::string(text.begin(), text.end());
}

int OpenStatements(const SqlDatabase& db) {
  int statements = 0;
  // A null statement asks for the first one. Statements outside the cache are counted as well.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s;
       s = sqlite3_next_stmt(db.handle(), s))
    ++statements;
  return statements;
}

TEST(SqlDatabaseTest, AppliesOnlyTheSettingsThatAreSet) {
  ScopedTempDir dir("sql");
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    bool exclusive;
    int32_t journal_limit;
    bool utf16;
    const char* locking_mode;
    const char* journal_size_limit;
    const char* encoding;
  };
  // The first case holds the defaults, the second changes all three settings at once. The locking
  // mode also names the file, so the first leaves "normal" behind for the end of the test.
  const Case kCases[] = {
      {false, -1, false, "normal", "-1", "UTF-8"},
      {true, 104857600, true, "exclusive", "104857600", "UTF-16le"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.locking_mode);
    SqlDatabase db;
    db.set_exclusive(c.exclusive);
    db.set_journal_size_limit(c.journal_limit);
    db.set_utf16_text(c.utf16);
    db.Open(dir.path() + "/" + c.locking_mode);
    EXPECT_EQ(Pragma(&db, "locking_mode"), c.locking_mode);
    EXPECT_EQ(Pragma(&db, "journal_size_limit"), c.journal_size_limit);
    EXPECT_EQ(Pragma(&db, "encoding"), c.encoding);
    // Writing a table fixes the encoding in the file. Without it "normal" would have no schema and
    // would take UTF-16 when opened again below.
    db.Execute("CREATE TABLE t(a TEXT)");
  }
  // A file that exists keeps its encoding.
  SqlDatabase db;
  db.set_utf16_text(true);
  db.Open(dir.path() + "/normal");
  EXPECT_EQ(Pragma(&db, "encoding"), "UTF-8");
}

TEST(SqlDatabaseTest, CachedStatementsArePreparedOnceAndHandedOutReset) {
  ScopedTempDir dir("sql");
  SqlDatabase db;
  db.Open(dir.path() + "/file");
  // Prepared before the table exists; the same cached statement must see the table once it is
  // created.
  EXPECT_FALSE(db.TableExists("numbers"));
  db.Execute("CREATE TABLE numbers(n INTEGER)");
  EXPECT_TRUE(db.TableExists("numbers"));
  EXPECT_TRUE(db.TableExists("numbers"));
  // A name is data, not SQL.
  EXPECT_FALSE(db.TableExists("numbers' OR '1'='1"));
  // The cached test statement is the only one left open.
  EXPECT_EQ(OpenStatements(db), 1);

  SqlStatement* first = db.Cached("SELECT ?");
  first->BindInt(0, 5);
  ASSERT_TRUE(first->Step());  // left in the middle of its run
  SqlStatement* again = db.Cached("SELECT ?");
  EXPECT_EQ(again, first);
  ASSERT_TRUE(again->Step());
  EXPECT_TRUE(again->ColumnIsNull(0));  // reset, bindings cleared
  // One for the table test and one for "SELECT ?", although the latter was requested twice.
  EXPECT_EQ(OpenStatements(db), 2);
  db.Close();
  EXPECT_FALSE(db.is_open());
}

TEST(SqlDatabaseTest, BindsByZeroBasedIndexAndReadsColumns) {
  ScopedTempDir dir("sql");
  SqlDatabase db;
  db.Open(dir.path() + "/file");
  db.Execute("CREATE TABLE t(a INTEGER, b INTEGER, c FLOAT, d TEXT, e TEXT, f BLOB)");
  // The zeros inside show that blobs go by length and do not end at a zero byte.
  const std::vector<uint8_t> bytes = {0, 1, 0, 255};
  SqlStatement insert;
  insert.Prepare("INSERT INTO t(a, b, c, d, e, f) VALUES(?, ?, ?, ?, ?, ?)", &db);
  insert.BindInt(0, -5);
  // 2^40 does not fit in 32 bits, so a bind or read that narrowed it would show.
  insert.BindInt64(1, int64_t{1} << 40);
  insert.BindDouble(2, std::nan(""));
  insert.BindText(3, u"Авария");
  insert.BindText(4, std::string_view("Канал 1"));
  insert.BindBlob(5, bytes);
  EXPECT_FALSE(insert.Step());
  // A statement that has run to its end refuses new bindings until it is reset. Parameter 1 is
  // then left unbound on purpose.
  insert.Reset();
  insert.BindInt(0, 7);
  insert.BindNull(3);
  insert.BindDouble(2, 2.5);
  // Empty, but not NULL.
  insert.BindText(4, std::string_view());
  insert.BindBlob(5, {});
  EXPECT_FALSE(insert.Step());
  // Counts the last insert alone, not both rows.
  EXPECT_EQ(db.Changes(), 1);
  EXPECT_EQ(db.LastInsertId(), 2);

  SqlStatement select;
  select.Prepare("SELECT a, b, c, d, e, f FROM t ORDER BY rowid", &db);
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.ColumnInt(0), -5);
  EXPECT_EQ(select.ColumnInt64(1), int64_t{1} << 40);
  // SQLite keeps a NaN as NULL; it comes back as NaN.
  EXPECT_TRUE(select.ColumnIsNull(2));
  EXPECT_TRUE(std::isnan(select.ColumnDouble(2)));
  EXPECT_EQ(select.ColumnText(3), u"Авария");
  // Reads the same column in the other encoding, so the library has to convert it.
  EXPECT_EQ(select.ColumnUtf8(3), "Авария");
  EXPECT_EQ(select.ColumnUtf8(4), "Канал 1");
  EXPECT_EQ(select.ColumnBlob(5), bytes);
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.ColumnInt(0), 7);
  EXPECT_TRUE(select.ColumnIsNull(1));  // bindings were cleared
  EXPECT_EQ(select.ColumnDouble(2), 2.5);
  EXPECT_EQ(select.ColumnText(3), u"");
  EXPECT_FALSE(select.ColumnIsNull(4));
  EXPECT_EQ(select.ColumnUtf8(4), "");
  EXPECT_FALSE(select.ColumnIsNull(5));
  EXPECT_TRUE(select.ColumnBlob(5).empty());
  EXPECT_FALSE(select.Step());
}

TEST(SqlDatabaseTest, FailuresThrowTheLibraryCodeAndMessage) {
  ScopedTempDir dir("sql");
  SqlDatabase db;
  try {
    // Open creates a missing file but not a missing folder.
    db.Open(dir.path() + "/missing/file");
    FAIL() << "opened a file in a missing folder";
  } catch (const sql::Exception& e) {
    EXPECT_STREQ(e.what(), "unable to open database file");
    EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
  }
  EXPECT_FALSE(db.is_open());

  db.Open(dir.path() + "/file");
  SqlStatement bad;
  EXPECT_THROW(bad.Prepare("SELECT * FROM nowhere", &db), sql::Exception);
  EXPECT_FALSE(bad.is_prepared());
  // The failed Prepare left no statement and no database, so this and the bind below must throw
  // without asking a connection.
  EXPECT_THROW(bad.Step(), sql::Exception);
  EXPECT_THROW(bad.BindInt(0, 1), sql::Exception);

  db.Execute("CREATE TABLE t(a INTEGER UNIQUE)");
  SqlStatement insert;
  insert.Prepare("INSERT INTO t(a) VALUES(?)", &db);
  insert.BindInt(0, 1);
  EXPECT_FALSE(insert.Step());
  insert.Reset();
  insert.BindInt(0, 1);
  try {
    insert.Step();
    FAIL() << "a second row under a unique key";
  } catch (const sql::Exception& e) {
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: t.a");
    // The extended code, which names the kind of constraint; the plain one would be
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_UNIQUE);
  }
  // The failed statement was reset and can run again.
  insert.BindInt(0, 2);
  EXPECT_FALSE(insert.Step());
  EXPECT_THROW(insert.BindInt(5, 1), sql::Exception);
  EXPECT_THROW(db.Execute("NOT SQL"), sql::Exception);

  // Closing with a statement still prepared neither fails nor leaks; the
  // statement finalizes later.
  db.Close();
  // The second call finds no handle and returns, while `insert` still keeps the old connection
  // from being freed.
  db.Close();
  EXPECT_FALSE(db.is_open());
  EXPECT_THROW(db.Execute("SELECT 1"), sql::Exception);

  // A store that names its file in its messages.
  SqlDatabase named;
  named.set_path_in_messages(true);
  const std::string missing = dir.path() + "/missing/named";
  try {
    named.Open(missing);
    FAIL() << "opened a file in a missing folder";
  } catch (const sql::Exception& e) {
    EXPECT_EQ(std::string(e.what()), missing + ": unable to open database file");
  }
  try {
    // Needs no connection: the path was stored before the open failed. The call never returns, so
    // no FAIL() follows it.
    named.Fail("table t has another layout");
  } catch (const sql::Exception& e) {
    EXPECT_EQ(std::string(e.what()), missing + ": table t has another layout");
    EXPECT_EQ(e.code(), SQLITE_ERROR);
  }
}

TEST(SqlDatabaseTest, TransactionsCommitRollBackAndCloseRollsBack) {
  ScopedTempDir dir("sql");
  const std::string path = dir.path() + "/file";
  {
    SqlDatabase db;
    db.Open(path);
    db.Execute("CREATE TABLE t(a INTEGER)");
    db.Begin();
    EXPECT_TRUE(db.InTransaction());
    db.Execute("INSERT INTO t VALUES(1)");
    db.Commit();
    EXPECT_FALSE(db.InTransaction());
    db.BeginImmediate();
    db.Execute("INSERT INTO t VALUES(2)");
    db.Rollback();
    EXPECT_FALSE(db.InTransaction());
    db.Begin();
    db.Execute("INSERT INTO t VALUES(3)");
    // A statement outside the cache outlives the close; the transaction
    // still ends with it, and its lock goes.
    SqlStatement pending;
    pending.Prepare("SELECT a FROM t", &db);
    db.Close();
    SqlDatabase other;
    other.Open(path);
    // No busy timeout is set, so a write lock still held by the first connection would make this
    // throw at once.
    other.BeginImmediate();
    other.Commit();
  }
  SqlDatabase db;
  db.Open(path);
  SqlStatement count;
  count.Prepare("SELECT count(*) FROM t", &db);
  ASSERT_TRUE(count.Step());
  // Of the three rows inserted, 1 was committed, 2 rolled back by request and 3 by Close.
  EXPECT_EQ(count.ColumnInt(0), 1);
}

}  // namespace
}  // namespace platform
