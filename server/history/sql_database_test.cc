/*
 * Checks the SQLite wrapper against real files in temporary folders: the tests open a SqlDatabase,
 * run statements through it and compare what SQLite then holds. They cover the settings made
 * before Open, the cached table test, binding and reading of columns, exceptions and the state
 * they leave behind, and transactions. A statement goes through Prepare, bind and Step, then Reset
 * before it is bound again, unless a failed Step has already reset it. Step returns true while
 * there is a row to read and false once the statement has run to its end.
 */
#include "server/history/sql_database.h"

#include <sqlite3.h>

#include <cmath>
#include <string>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace history {
namespace {

// One row of a pragma, read on the connection.
std::string Pragma(SqlDatabase* db, const char* name) {
  SqlStatement statement;
  statement.Prepare((std::string("PRAGMA ") + name).c_str(), db);
  // EXPECT rather than ASSERT, since the fatal form returns without a value and cannot be used in
  // a function that returns one.
  EXPECT_TRUE(statement.Step());
  const std::u16string text = statement.ColumnText(0);
  return std::string(text.begin(), text.end());
}

TEST(SqlDatabaseTest, AppliesOnlyThePragmasThatAreSet) {
  test_support::ScopedTempDir dir("sql");
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    bool exclusive;
    int32_t journal_limit;
    const char* locking_mode;
    const char* journal_size_limit;
  };
  const Case kCases[] = {
      {false, -1, "normal", "-1"},
      {true, 104857600, "exclusive", "104857600"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.locking_mode);
    SqlDatabase db;
    db.set_exclusive(c.exclusive);
    db.set_journal_size_limit(c.journal_limit);
    // Each case gets a file of its own, named after its locking mode: SQLite fixes the encoding
    // when it creates a database, so the check below needs a new file both times.
    db.Open(dir.path() + "/" + c.locking_mode);
    EXPECT_EQ(Pragma(&db, "locking_mode"), c.locking_mode);
    EXPECT_EQ(Pragma(&db, "journal_size_limit"), c.journal_size_limit);
    // Opened by its UTF-16 name: a new file keeps UTF-16 text.
    EXPECT_EQ(Pragma(&db, "encoding"), "UTF-16le");
  }
}

TEST(SqlDatabaseTest, TableTestFindsTablesAndIsPreparedOnce) {
  test_support::ScopedTempDir dir("sql");
  SqlDatabase db;
  db.Open(dir.path() + "/file");
  EXPECT_FALSE(db.TableExists("numbers"));
  db.Execute("CREATE TABLE numbers(n INTEGER)");
  EXPECT_TRUE(db.TableExists("numbers"));
  EXPECT_TRUE(db.TableExists("numbers"));
  // A name is data, not SQL.
  EXPECT_FALSE(db.TableExists("numbers' OR '1'='1"));
  // The cached test statement is the only one left open.
  int statements = 0;
  // A null start gives the connection's first statement; one that Execute or the test left
  // unfinalized would be counted too.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s;
       s = sqlite3_next_stmt(db.handle(), s))
    ++statements;
  EXPECT_EQ(statements, 1);
}

TEST(SqlDatabaseTest, BindsByZeroBasedIndexAndReadsColumns) {
  test_support::ScopedTempDir dir("sql");
  SqlDatabase db;
  db.Open(dir.path() + "/file");
  db.Execute("CREATE TABLE t(a INTEGER, b INTEGER, c FLOAT, d TEXT)");
  SqlStatement insert;
  insert.Prepare("INSERT INTO t(a, b, c, d) VALUES(?, ?, ?, ?)", &db);
  insert.BindInt(0, -5);
  // 2^40 needs more than 32 bits: cut to an int it would read back as 0.
  insert.BindInt64(1, int64_t{1} << 40);
  insert.BindDouble(2, std::nan(""));
  insert.BindText(3, u"Авария");
  EXPECT_FALSE(insert.Step());
  // Reset drops the bindings as well, so b, which is not bound for the second row, is stored as
  // NULL.
  insert.Reset();
  insert.BindInt(0, 7);
  insert.BindNull(3);
  insert.BindDouble(2, 2.5);
  EXPECT_FALSE(insert.Step());
  // Counts the last insert alone, not both rows.
  EXPECT_EQ(db.Changes(), 1);

  SqlStatement select;
  select.Prepare("SELECT a, b, c, d FROM t ORDER BY rowid", &db);
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.ColumnInt(0), -5);
  EXPECT_EQ(select.ColumnInt64(1), int64_t{1} << 40);
  // SQLite keeps a NaN as NULL; it comes back as NaN.
  EXPECT_TRUE(select.ColumnIsNull(2));
  EXPECT_TRUE(std::isnan(select.ColumnDouble(2)));
  EXPECT_EQ(select.ColumnText(3), u"Авария");
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.ColumnInt(0), 7);
  EXPECT_TRUE(select.ColumnIsNull(1));  // bindings were cleared
  EXPECT_EQ(select.ColumnDouble(2), 2.5);
  EXPECT_EQ(select.ColumnText(3), u"");
  EXPECT_FALSE(select.Step());
}

TEST(SqlDatabaseTest, FailuresThrowTheLibraryMessage) {
  test_support::ScopedTempDir dir("sql");
  SqlDatabase db;
  try {
    db.Open(dir.path() + "/missing/file");
    FAIL() << "opened a file in a missing folder";
  } catch (const sql::Exception& e) {
    EXPECT_STREQ(e.what(), "unable to open database file");
  }
  EXPECT_FALSE(db.is_open());

  db.Open(dir.path() + "/file");
  SqlStatement bad;
  // SQLite looks names up while compiling, so the unknown table already fails Prepare and leaves
  // nothing to step.
  EXPECT_THROW(bad.Prepare("SELECT * FROM nowhere", &db), sql::Exception);
  EXPECT_FALSE(bad.is_prepared());
  EXPECT_THROW(bad.Step(), sql::Exception);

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
  }
  // The failed statement was reset and can run again.
  insert.BindInt(0, 2);
  EXPECT_FALSE(insert.Step());
  EXPECT_THROW(db.Execute("NOT SQL"), sql::Exception);

  // Closing with a statement still prepared neither fails nor leaks; the
  // statement finalizes later.
  db.Close();
  db.Close();
  EXPECT_FALSE(db.is_open());
}

TEST(SqlDatabaseTest, TransactionsCommitAndCloseRollsBack) {
  test_support::ScopedTempDir dir("sql");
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
    db.Begin();
    db.Execute("INSERT INTO t VALUES(2)");
  }  // closed with the transaction open: rolled back
  // A second connection reads what reached the file: row 1 was committed, row 2 was not, so the
  // count is 1.
  SqlDatabase db;
  db.Open(path);
  SqlStatement count;
  count.Prepare("SELECT count(*) FROM t", &db);
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(count.ColumnInt(0), 1);
}

}  // namespace
}  // namespace history
