/*
 * Runs the object store against real SQLite files in a temporary folder, and ReplaceFile against
 * plain files. The store tests share a fixture that gives each test a fresh path and helpers to
 * open a store with one fixed table, add objects and list the numbers a query selects. Stores are
 * opened again, or two at a time, on the same path, so that what is checked is the content of the
 * file and not the state of one connection.
 */
#include "platform/object_store.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/replace_file.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using test_support::ReadFile;
using test_support::ScopedTempDir;

// Used as field indexes, so the order must be that of the fields in kThings.
enum Field { kNumber, kReal, kName, kRaw };

const TableSpec kThings{"things",
                        {{"number", FieldType::kInteger, true},
                         {"real", FieldType::kReal},
                         {"name", FieldType::kText},
                         {"raw", FieldType::kBlob}}};

class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  // A store on the test's file with the table defined.
  TableId OpenStore(ObjectStore* store) {
    store->Open(path_);
    return store->DefineTable(kThings);
  }

  int64_t Add(ObjectStore* store, TableId table, int64_t number, std::string_view name = "") {
    // The default span is an empty blob, which is stored as such and not as null.
    return store->Insert(table, {number, 0.5, name, std::span<const uint8_t>()});
  }

  // The numbers of the objects a query selects, in its order.
  static std::vector<int64_t> Numbers(ObjectStore* store, TableId table, const Query& query = {}) {
    std::vector<int64_t> numbers;
    // The cursor is walked to its end, which finalizes its statement. The next call therefore
    // starts a new read and sees what another store has committed in between.
    StoreCursor cursor = store->Select(table, query);
    while (cursor.Next()) numbers.push_back(cursor.GetInteger(kNumber));
    return numbers;
  }

  // Has to stay above path_: members are initialized in the order of declaration, and path_ is
  // built from the folder.
  ScopedTempDir folder_{"object_store_test"};
  const std::string path_ = folder_.path() + "/store.db";
};

TEST_F(ObjectStoreTest, TypedFieldsSurviveAReopen) {
  // The zero bytes at the start and in the middle would cut the blob short if it were handled as a
  // C string.
  const std::vector<uint8_t> bytes = {0, 1, 2, 0, 255};
  int64_t first, second, third;
  {
    ObjectStore store;
    TableId table = OpenStore(&store);
    first = store.Insert(table, {int64_t{-5}, 2.25, "Канал 1", std::span<const uint8_t>(bytes)});
    second = store.Insert(table, {nullptr, nullptr, nullptr, nullptr});
    // 2^40 does not fit in 32 bits, so narrowing anywhere on the way would change it. The empty
    // text and empty blob must come back as empty, unlike the nulls of the second object.
    third = store.Insert(table, {int64_t{1} << 40, -0.0, "", std::span<const uint8_t>()});
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
  }
  ObjectStore store;
  TableId table = OpenStore(&store);
  StoreCursor cursor = store.Select(table);
  ASSERT_TRUE(cursor.Next());
  EXPECT_EQ(cursor.object_id(), first);
  EXPECT_EQ(cursor.GetInteger(kNumber), -5);
  EXPECT_EQ(cursor.GetReal(kReal), 2.25);
  EXPECT_EQ(cursor.GetText(kName), "Канал 1");
  EXPECT_EQ(cursor.GetBlob(kRaw), bytes);
  ASSERT_TRUE(cursor.Next());
  EXPECT_EQ(cursor.object_id(), second);
  for (int field : {kNumber, kReal, kName, kRaw}) EXPECT_TRUE(cursor.IsNull(field));
  // A null real reads as NaN, so a NaN stored (kept as null) comes back.
  EXPECT_TRUE(std::isnan(cursor.GetReal(kReal)));
  ASSERT_TRUE(cursor.Next());
  EXPECT_EQ(cursor.GetInteger(kNumber), int64_t{1} << 40);
  EXPECT_FALSE(cursor.IsNull(kName));
  EXPECT_FALSE(cursor.IsNull(kRaw));  // an empty blob is not null
  EXPECT_TRUE(cursor.GetBlob(kRaw).empty());
  // Asked twice, because a finished cursor must stay finished and not begin the walk again.
  EXPECT_FALSE(cursor.Next());
  EXPECT_FALSE(cursor.Next());

  // A removed object's id is not handed out again, also after a reopen.
  ASSERT_TRUE(store.Remove(table, third));
  store.Close();
  table = OpenStore(&store);
  // The ids so far were 1, 2 and 3, and 2 is the largest one left. Taking the largest plus one
  // would give 3 again; the AUTOINCREMENT counter kept in the file gives 4.
  EXPECT_GT(Add(&store, table, 4), third);
}

TEST_F(ObjectStoreTest, ValuesThatLookLikeSqlStayData) {
  const char* kTexts[] = {
      "x'); DROP TABLE things; --", "a\"b", "'", "100% _ \\", "\" OR 1=1 --",
  };
  ObjectStore store;
  TableId table = OpenStore(&store);
  for (const char* text : kTexts) Add(&store, table, 1, text);
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    // Exactly one object may match: "100% _ \" holds the wildcards of LIKE, which mean nothing to
    // =, and the text with OR 1=1 would select all five objects if it were run as SQL.
    StoreCursor cursor = store.Select(table, {{{kName, Compare::kEqual, std::string_view(text)}}});
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.GetText(kName), text);
    EXPECT_FALSE(cursor.Next());
  }
  EXPECT_EQ(Numbers(&store, table).size(), std::size(kTexts));
}

TEST_F(ObjectStoreTest, NamesMustBePlainIdentifiers) {
  struct Case {
    const char* what;
    TableSpec spec;
  };
  // Each row breaks one rule. "OID" in capitals shows that letter case does not get a reserved
  // name through.
  const Case kCases[] = {
      {"quote in the table name", {"a\"b", {{"f", FieldType::kInteger}}}},
      {"SQL in the table name", {"t; DROP TABLE things", {{"f", FieldType::kInteger}}}},
      {"leading digit", {"1t", {{"f", FieldType::kInteger}}}},
      {"empty table name", {"", {{"f", FieldType::kInteger}}}},
      {"quote in a field name", {"t", {{"f'", FieldType::kInteger}}}},
      {"field called oid", {"t", {{"OID", FieldType::kInteger}}}},
      {"field called rowid", {"t", {{"rowid", FieldType::kInteger}}}},
      {"a field twice", {"t", {{"f", FieldType::kInteger}, {"f", FieldType::kText}}}},
  };
  ObjectStore store;
  store.Open(path_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(store.DefineTable(c.spec), std::invalid_argument);
  }
  // Keywords are fine as names: they are quoted.
  EXPECT_FALSE(store.HasTable("order"));
  TableId table = store.DefineTable({"order", {{"select", FieldType::kText}}});
  EXPECT_TRUE(store.HasTable("order"));
  EXPECT_FALSE(store.HasTable("t; DROP TABLE things"));
  store.Insert(table, {"x"});
  StoreCursor cursor = store.Select(table);
  ASSERT_TRUE(cursor.Next());
  EXPECT_EQ(cursor.GetText(0), "x");
}

TEST_F(ObjectStoreTest, EachChangeIsCommittedUnlessBatched) {
  ObjectStore writer, reader;
  TableId w = OpenStore(&writer);
  // The table is in the file by now, so this definition takes the path that checks the stored
  // layout.
  TableId r = OpenStore(&reader);

  const int64_t id = Add(&writer, w, 1);
  EXPECT_EQ(Numbers(&reader, r), (std::vector<int64_t>{1}));
  ASSERT_TRUE(writer.Update(w, id, {{kNumber, int64_t{2}}}));
  EXPECT_EQ(Numbers(&reader, r), (std::vector<int64_t>{2}));

  writer.Begin();
  EXPECT_TRUE(writer.in_batch());
  Add(&writer, w, 3);
  ASSERT_TRUE(writer.Remove(w, id));
  // The writer sees its own uncommitted changes, while the reader still gets the state before
  // Begin.
  EXPECT_EQ(Numbers(&writer, w), (std::vector<int64_t>{3}));
  EXPECT_EQ(Numbers(&reader, r), (std::vector<int64_t>{2}));
  writer.Commit();
  EXPECT_EQ(Numbers(&reader, r), (std::vector<int64_t>{3}));

  writer.Begin();
  Add(&writer, w, 4);
  writer.Rollback();
  EXPECT_FALSE(writer.in_batch());
  EXPECT_EQ(Numbers(&reader, r), (std::vector<int64_t>{3}));

  // A batch left open when the store closes is dropped.
  writer.Begin();
  Add(&writer, w, 5);
  writer.Close();
  EXPECT_EQ(Numbers(&reader, r), (std::vector<int64_t>{3}));
}

TEST_F(ObjectStoreTest, QueriesSelectRangesInOrder) {
  ObjectStore store;
  TableId table = OpenStore(&store);
  std::vector<int64_t> ids;
  // Added out of order and with 4 twice, so that the order by object id differs from the order by
  // number and equal values occur. ids[3] below is the object with number 2.
  for (int64_t n : {5, 1, 4, 2, 3, 4}) ids.push_back(Add(&store, table, n));

  // The query's parts lie flat in the row: g++ 12 at -O3 takes a Query
  // nested in an array of rows for one left uninitialized.
  struct Case {
    const char* what;
    std::vector<Condition> where;
    int order_by;
    bool descending;
    std::vector<int64_t> numbers;
  };
  // The closed range from 2 to 4 includes both ends and gives 2, 3, 4, 4; the open one between 2
  // and 5 leaves both out and, descending, gives 4, 4, 3.
  const Case kCases[] = {
      {"all, by object id", {}, kObjectId, false, {5, 1, 4, 2, 3, 4}},
      {"by number", {}, kNumber, false, {1, 2, 3, 4, 4, 5}},
      {"by number, descending", {}, kNumber, true, {5, 4, 4, 3, 2, 1}},
      {"a closed range",
       {{kNumber, Compare::kGreaterOrEqual, int64_t{2}},
        {kNumber, Compare::kLessOrEqual, int64_t{4}}},
       kNumber,
       false,
       {2, 3, 4, 4}},
      {"an open range",
       {{kNumber, Compare::kGreater, int64_t{2}}, {kNumber, Compare::kLess, int64_t{5}}},
       kNumber,
       true,
       {4, 4, 3}},
      {"equal", {{kNumber, Compare::kEqual, int64_t{4}}}, kObjectId, false, {4, 4}},
      {"by object id", {{kObjectId, Compare::kEqual, ids[3]}}, kObjectId, false, {2}},
      {"nothing", {{kNumber, Compare::kGreater, int64_t{9}}}, kObjectId, false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Numbers(&store, table, {c.where, c.order_by, c.descending}), c.numbers);
  }
  // The valid indexes are 0 to 3, and kObjectId. The index is checked while the SQL is being
  // built, before a statement is prepared.
  EXPECT_THROW(store.Select(table, {{{7, Compare::kEqual, int64_t{1}}}}), std::invalid_argument);
}

TEST_F(ObjectStoreTest, CursorsChangeAndRemoveTheCurrentObject) {
  ObjectStore store;
  TableId table = OpenStore(&store);
  for (int64_t n = 1; n <= 6; ++n) Add(&store, table, n, "old");
  {
    // Ordered by number, while the loop changes only name and real: a change to the field that
    // orders the walk could move an object ahead of the cursor or behind it.
    StoreCursor cursor = store.Select(table, {{}, kNumber});
    while (cursor.Next()) {
      const int64_t n = cursor.GetInteger(kNumber);
      if (n % 2 == 0) {
        EXPECT_TRUE(cursor.Remove());
      } else {
        EXPECT_TRUE(cursor.Update({{kName, "new"}, {kReal, 1.5}}));
      }
    }
  }
  StoreCursor cursor = store.Select(table);
  std::vector<int64_t> left;
  while (cursor.Next()) {
    left.push_back(cursor.GetInteger(kNumber));
    EXPECT_EQ(cursor.GetText(kName), "new");
    EXPECT_EQ(cursor.GetReal(kReal), 1.5);
  }
  EXPECT_EQ(left, (std::vector<int64_t>{1, 3, 5}));
  EXPECT_EQ(store.RemoveAll(table), 3);
  EXPECT_TRUE(Numbers(&store, table).empty());
  // Object 1 did exist and is gone, which is reported as false and not as an error.
  EXPECT_FALSE(store.Update(table, 1, {{kNumber, int64_t{1}}}));
  EXPECT_FALSE(store.Remove(table, 1));
}

TEST_F(ObjectStoreTest, RefusesFilesAndLayoutsItCannotUse) {
  {
    // SQLite does not look at the content when it opens a file, so this junk is found out only
    // when Open reads the schema. The block ends first, so that the bytes are written out.
    std::ofstream junk(path_, std::ios::binary);
    junk << std::string(4096, 'x');
  }
  ObjectStore store;
  try {
    store.Open(path_);
    FAIL() << "opened a file that is no store";
  } catch (const ObjectStoreError& e) {
    EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
  }
  EXPECT_FALSE(store.is_open());
  // The names pass the checks, so the error comes from the closed database and is not
  // std::invalid_argument.
  EXPECT_THROW(store.DefineTable(kThings), ObjectStoreError);

  std::remove(path_.c_str());
  OpenStore(&store);
  store.Close();
  store.Open(path_);
  EXPECT_THROW(store.DefineTable({"things", {{"number", FieldType::kText}}}), ObjectStoreError);
  EXPECT_THROW(store.DefineTable({"things", {{"missing", FieldType::kInteger}}}), ObjectStoreError);
  // Fewer fields than stored is a layout the store can serve.
  TableId table = store.DefineTable({"things", {{"name", FieldType::kText}}});
  EXPECT_THROW(store.Insert(table, {"a", "b"}), std::invalid_argument);

  EXPECT_THROW(store.Open(folder_.path() + "/no/such/folder/store.db"), ObjectStoreError);
}

TEST(ReplaceFileTest, ReplacesWholeOrNotAtAll) {
  ScopedTempDir folder("replace_file_test");
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.path() + "/state";
  const std::vector<uint8_t> first = {'o', 'n', 'e'};
  // The zero byte shows that the length comes from the vector; the expected string needs its
  // explicit length of 5 for the same reason.
  const std::vector<uint8_t> second = {'t', 'w', 'o', 0, '!'};

  ASSERT_EQ(ReplaceFile(path, first, 0600), 0);
  EXPECT_EQ(ReadFile(path), "one");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(ReplaceFile(path, second, 0600), 0);
  EXPECT_EQ(ReadFile(path), std::string("two\0!", 5));
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);

  // The temporary file cannot be made: an error, and the old file stays.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
  // A folder in place of the temporary file stops even root, whom file permissions would not.
  EXPECT_NE(ReplaceFile(path, first, 0600), 0);
  EXPECT_EQ(ReadFile(path), std::string("two\0!", 5));
  EXPECT_EQ(ReplaceFile(folder.path() + "/missing/state", first, 0600), ENOENT);
}

}  // namespace
}  // namespace platform
